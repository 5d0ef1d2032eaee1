/*
 * Drains a listening socket in bounded turns, whenever its notifier fires or a caller asks,
 * handing each accepted socket to the callback and signalling how the turn ended.
 */
#include "Acceptor.h"

#include "NativeSocket.h"

#include <QSocketNotifier>

Acceptor::Acceptor(qintptr listener, int batch, std::function<void(qintptr)> accepted,
                   QObject* parent)
    : QObject(parent), listener(listener), batch(batch), accepted(std::move(accepted)),
      notifier(std::make_unique<QSocketNotifier>(listener, QSocketNotifier::Read)) {
    connect(notifier.get(), &QSocketNotifier::activated, this, &Acceptor::acceptWaiting);
}

Acceptor::~Acceptor() = default;

// A dropped connection uses up a place in the batch too: with a batch of 3, two accepted and one
// dropped end the turn with MoreMayWait.
Acceptor::Outcome Acceptor::acceptWaiting() {
    for (int i = 0; i < batch; ++i) {
        qintptr socket = NativeSocket::invalid;
        switch (NativeSocket::accept(listener, socket)) {
        case NativeSocket::Accept::Accepted:
            accepted(socket);
            continue;
        case NativeSocket::Accept::Dropped: // others may wait behind it
            continue;
        case NativeSocket::Accept::NoneWaiting:
            emit turnDone();
            return Outcome::NoneWaiting;
        case NativeSocket::Accept::Exhausted:
            // Retrying at once would fail the same way and spin.
            notifier->setEnabled(false);
            // Comes after the notifier is off, so a directly connected slot that calls
            // setEnabled(true) is not undone; turnDone is not emitted here.
            emit exhausted();
            return Outcome::Exhausted;
        }
    }
    emit turnDone();
    return Outcome::MoreMayWait;
}

void Acceptor::setEnabled(bool on) {
    notifier->setEnabled(on);
}

bool Acceptor::isEnabled() const {
    return notifier->isEnabled();
}

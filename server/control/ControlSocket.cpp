#include "ControlSocket.h"

#include "NativeSocket.h"

#include <QSocketNotifier>

ControlSocket::ControlSocket(qintptr descriptor, QObject* parent)
    : QObject(parent), descriptor(descriptor),
      readable(std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read)),
      writable(std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Write)) {
    NativeSocket::prepareForStream(descriptor);
    NativeSocket::limitBuffers(descriptor, systemBufferSize);
    input.reserve(readBufferSize);
    writable->setEnabled(false); // until the system takes less than it is given
    connect(readable.get(), &QSocketNotifier::activated, this, &ControlSocket::receive);
    connect(writable.get(), &QSocketNotifier::activated, this, [this] {
        send();
        if (writable)
            emit bytesWritten();
    });
}

ControlSocket::~ControlSocket() {
    release();
}

bool ControlSocket::getChar(char* c) {
    if (taken == input.size())
        return false;
    *c = input.at(taken++);
    if (taken == input.size()) {
        input.clear();
        taken = 0;
        // Room again: read on, and see at once what came meanwhile, the end included (a
        // notifier switched on again may not report an end that came while it was off).
        if (readable && !inputEnded && !readable->isEnabled()) {
            readable->setEnabled(true);
            QMetaObject::invokeMethod(this, &ControlSocket::receive, Qt::QueuedConnection);
        }
    }
    return true;
}

void ControlSocket::receive() {
    if (!readable)
        return; // closed meanwhile
    const bool endedBefore = inputEnded;
    const qsizetype before = input.size();
    while (!inputEnded && input.size() < readBufferSize) {
        char buffer[readBufferSize];
        const qint64 n =
            NativeSocket::receive(descriptor, buffer, readBufferSize - input.size(), inputEnded);
        if (n < 0)
            return close(); // nobody left to answer
        if (n == 0)
            break;
        input.append(buffer, n);
    }
    readable->setEnabled(!inputEnded && input.size() < readBufferSize);
    if (input.size() > before || inputEnded != endedBefore)
        emit readyRead();
}

void ControlSocket::write(const QByteArray& bytes) {
    if (!writable)
        return; // closed
    output.append(bytes);
    send();
}

void ControlSocket::send() {
    while (!output.isEmpty()) {
        bool peerGone = false;
        const qint64 n =
            NativeSocket::send(descriptor, output.constData(), output.size(), peerGone);
        if (n > 0) {
            output.remove(0, n);
        } else if (peerGone) {
            output.clear();
            return close();
        } else {
            break; // the system's buffer is full: the notifier tells when it has room
        }
    }
    writable->setEnabled(!output.isEmpty());
    if (output.isEmpty() && closing)
        close();
}

void ControlSocket::disconnectFromHost() {
    closing = true;
    if (writable && output.isEmpty())
        close();
}

void ControlSocket::abort() {
    output.clear();
    close();
}

void ControlSocket::close() {
    if (!readable)
        return;
    release();
    // Nobody to answer any more.
    input.clear();
    taken = 0;
    inputEnded = true;
    emit disconnected();
}

void ControlSocket::release() {
    if (!readable)
        return;
    // The notifiers go before the descriptor they watch.
    readable.reset();
    writable.reset();
    // In order: the end of the stream after the last answer. Unread input would make the
    // system reset the connection instead, and the peer could lose those answers, so what is
    // there is read and dropped first.
    NativeSocket::shutdownSending(descriptor);
    bool ended = false;
    NativeSocket::discardReceived(descriptor, discardAtCloseBytes, ended);
    NativeSocket::close(descriptor);
    descriptor = NativeSocket::invalid;
}

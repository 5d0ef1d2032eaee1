/*
 * Accepts control clients on the loopback address and turns their command lines into signals or
 * answers. Lines arrive at serve(), which lets advance() try first, since its answer may come
 * later, and leaves the others to execute(), which answers at once. Pause, resume, rate and quit
 * only emit signals, so their effect depends on what is connected to them, while status is read
 * straight from the stream server.
 */
#include "ControlServer.h"

#include "ClockAdvance.h"
#include "ControlConnection.h"
#include "Datarate.h"
#include "LineBuilder.h"
#include "NativeSocket.h"
#include "SimpleServer.h"
#include "VirtualClock.h"
#include "WholeNumber.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

namespace {

const QByteArray commandList = "commands: pause, resume, rate MS, status, quit, advance MS";

// The longest move of the virtual clock at once: a day.
constexpr int maxAdvanceMs = 86400000;

QByteArray rateRange() {
    return QByteArray::number(Datarate::minMs) + " to " + QByteArray::number(Datarate::maxMs);
}

} // namespace

ControlServer::ControlServer(SimpleServer& streams, QObject* parent)
    : QObject(parent), streams(streams) {}

ControlServer::~ControlServer() = default;

bool ControlServer::listen(quint16 port) {
    // Loopback only: the channel has no authentication.
    if (!listener.listen(QHostAddress::LocalHost, port))
        return false;
    listener.pauseAccepting(); // the listener's own accepting; acceptConnections() does it
    // Made only after listen() has succeeded, since it needs the descriptor of the listening
    // socket.
    acceptNotifier =
        std::make_unique<QSocketNotifier>(listener.socketDescriptor(), QSocketNotifier::Read);
    connect(acceptNotifier.get(), &QSocketNotifier::activated, this,
            &ControlServer::acceptConnections);
    return true;
}

QString ControlServer::bindFailureMessage(quint16 port) {
    return QStringLiteral("Failed to bind the control channel to 127.0.0.1 port %1").arg(port);
}

// Empties the queue of waiting clients in one call. Each `continue` goes on with the outer loop,
// which ends only when none is waiting or descriptors have run out.
void ControlServer::acceptConnections() {
    qintptr socket = NativeSocket::invalid;
    for (;;) {
        switch (NativeSocket::accept(listener.socketDescriptor(), socket)) {
        case NativeSocket::Accept::Accepted:
            admit(socket);
            continue;
        case NativeSocket::Accept::Dropped: // others may wait behind it
            continue;
        case NativeSocket::Accept::NoneWaiting:
            return;
        // The waiting client keeps the listening socket readable, so a notifier left enabled would
        // fire over and over until the retry.
        case NativeSocket::Accept::Exhausted:
            // Retrying at once would fail the same way: again in a moment, when descriptors
            // may be free.
            acceptNotifier->setEnabled(false);
            // With `this` as its context the timer is dropped if the server is destroyed first.
            // The direct call takes up the clients that have been waiting meanwhile.
            QTimer::singleShot(100, this, [this] {
                acceptNotifier->setEnabled(true);
                acceptConnections();
            });
            return;
        }
    }
}

void ControlServer::admit(qintptr socket) {
    connections.admit(new ControlConnection(
        socket,
        [this](const QByteArray& line, const ControlConnection::Reply& reply) {
            serve(line, reply);
        },
        this));
}

void ControlServer::serve(const QByteArray& line, const ControlConnection::Reply& reply) {
    // Exactly one of the two paths answers: advance() returns true whenever the line was its own,
    // even if it refused it.
    if (!advance(line.simplified().split(' '), reply))
        reply.send(execute(line));
}

// `words` must not be empty. The split in serve() ensures that, as an empty line still gives one
// empty word.
bool ControlServer::advance(const QList<QByteArray>& words, const ControlConnection::Reply& reply) {
    if (words.first() != "advance")
        return false;
    const QByteArray range = "from 1 to " + QByteArray::number(maxAdvanceMs);
    if (words.size() != 2) {
        reply.send("error: advance takes one value, the ms to move the virtual clock by, " + range);
    } else if (!streams.virtualClock()) {
        // Checked before the number, so "advance 0" on the real clock is told about the clock and
        // not about the range.
        reply.send("error: advance needs the virtual clock (start with --clock virtual)");
    } else if (const std::optional<int> ms = WholeNumber::parse(words[1], 1, maxAdvanceMs)) {
        // The answer may come after this call has returned, so the callback holds its own copy of
        // `reply` instead of a reference.
        ClockAdvance::start(
            streams, *ms, [reply](const QByteArray& answer) { reply.send(answer); }, this);
    } else {
        reply.send("error: advance must be a whole number of ms " + range);
    }
    return true;
}

QByteArray ControlServer::execute(const QByteArray& line) {
    // Runs of white space count as one separator: "  rate   100 " gives "rate" and "100", so
    // `values` is 1. An empty line gives one empty word, which keeps first() valid.
    const QList<QByteArray> words = line.simplified().split(' ');
    const QByteArray& command = words.first();
    const qsizetype values = words.size() - 1;
    if (command.isEmpty())
        return "error: empty line; " + commandList;

    if (command == "rate") {
        if (values != 1)
            return "error: rate takes one value, the interval in ms from " + rateRange();
        const std::optional<int> ms = Datarate::parse(words[1]);
        if (!ms)
            return "error: rate must be a whole number of ms from " + rateRange();
        // "ok" says that the request was emitted; its outcome is not looked at here.
        emit rateRequested(*ms);
        return "ok";
    }
    // Comes before the check for values, so that a mistyped command with a value gets the list of
    // commands. It also leaves quit as the only case for the last branch below, so a new command
    // must be added in both places.
    if (command != "pause" && command != "resume" && command != "status" && command != "quit")
        return "error: unknown command; " + commandList;
    if (values != 0)
        return "error: " + command + " takes no value";

    if (command == "pause") {
        emit pauseRequested(true);
    } else if (command == "resume") {
        emit pauseRequested(false);
    } else if (command == "status") {
        return status();
    } else {
        // After the answer has gone out.
        QTimer::singleShot(0, this, &ControlServer::quitRequested);
    }
    return "ok";
}

QByteArray ControlServer::status() const {
    // Each part after the first brings its own leading space, and so must whatever
    // streamSettings() returns.
    return "port=" + QByteArray::number(streams.serverPort()) +
           " rate=" + QByteArray::number(streams.currentDatarate()) +
           " paused=" + (streams.isPaused() ? "true" : "false") +
           " clients=" + QByteArray::number(streams.liveClients().size()) +
           " lines=" + QByteArray::number(streams.linesSent()) + streamSettings();
}

QByteArray ControlServer::streamSettings() const {
    const StreamSettings& settings = streams.streamSettings();
    QByteArray text = " seed=" + QByteArray::number(settings.seed) +
                      " walks=" + (settings.ownWalks ? "own" : "shared");
    // The time is given only on the virtual clock; a reader of the status must not expect the key
    // on the real one.
    if (const VirtualClock* clock = streams.virtualClock()) {
        text += " clock=virtual time=";
        LineBuilder::appendFixed(text, LineBuilder::mjdFromMs(clock->nowMs()), 8, 0);
    } else {
        text += " clock=real";
    }
    return text;
}

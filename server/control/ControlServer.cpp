#include "ControlServer.h"

#include "ClockAdvance.h"
#include "ControlConnection.h"
#include "Datarate.h"
#include "FaultRequest.h"
#include "LineBuilder.h"
#include "NativeSocket.h"
#include "SimpleServer.h"
#include "VirtualClock.h"
#include "WholeNumber.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

namespace {

const QByteArray commandList = "commands: pause, resume, rate MS, status, quit, advance MS, "
                               "fault, faults, clear, listen, clients, client PORT, watch";

// The longest move of the virtual clock at once: a day.
constexpr int maxAdvanceMs = 86400000;

QByteArray rateRange() {
    return QByteArray::number(Datarate::minMs) + " to " + QByteArray::number(Datarate::maxMs);
}

std::optional<quint16> clientPort(const QByteArray& text) {
    const std::optional<int> n = WholeNumber::parse(text, 1, 65535);
    return n ? std::optional<quint16>(quint16(*n)) : std::nullopt;
}

} // namespace

ControlServer::ControlServer(SimpleServer& streams, QObject* parent)
    : QObject(parent), streams(streams) {
    connect(&streams, &SimpleServer::connectionOpened, this, [this](quint16 port, quint64 n) {
        tellWatchers(">open port=" + QByteArray::number(port) + " n=" + QByteArray::number(n));
    });
    connect(&streams, &SimpleServer::faultFired, this, [this](const FaultEvent& event) {
        tellWatchers(">fault id=" + QByteArray::number(event.faultId) + " port=" +
                     QByteArray::number(event.port) + " n=" + QByteArray::number(event.connection) +
                     " kind=" + LineFault::kindName(event.kind) +
                     " line=" + QByteArray::number(event.line));
    });
    connect(&streams, &SimpleServer::connectionEnded, this,
            [this](quint16 port, quint64 n, SimpleServer::EndReason reason) {
                tellWatchers(">close port=" + QByteArray::number(port) + " n=" +
                             QByteArray::number(n) + " reason=" + SimpleServer::reasonName(reason));
            });
}

ControlServer::~ControlServer() = default;

bool ControlServer::listen(quint16 port) {
    // Loopback only: the channel has no authentication.
    if (!listener.listen(QHostAddress::LocalHost, port))
        return false;
    listener.pauseAccepting(); // the listener's own accepting; acceptConnections() does it
    acceptNotifier =
        std::make_unique<QSocketNotifier>(listener.socketDescriptor(), QSocketNotifier::Read);
    connect(acceptNotifier.get(), &QSocketNotifier::activated, this,
            &ControlServer::acceptConnections);
    return true;
}

QString ControlServer::bindFailureMessage(quint16 port) {
    return QStringLiteral("Failed to bind the control channel to 127.0.0.1 port %1").arg(port);
}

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
        case NativeSocket::Accept::Exhausted:
            // Retrying at once would fail the same way: again in a moment, when descriptors
            // may be free.
            acceptNotifier->setEnabled(false);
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
    if (!advance(line.simplified().split(' '), reply))
        reply.send(execute(line, reply.origin()));
}

bool ControlServer::advance(const QList<QByteArray>& words, const ControlConnection::Reply& reply) {
    if (words.first() != "advance")
        return false;
    const QByteArray range = "from 1 to " + QByteArray::number(maxAdvanceMs);
    if (words.size() != 2) {
        reply.send("error: advance takes one value, the ms to move the virtual clock by, " + range);
    } else if (!streams.virtualClock()) {
        reply.send("error: advance needs the virtual clock (start with --clock virtual)");
    } else if (const std::optional<int> ms = WholeNumber::parse(words[1], 1, maxAdvanceMs)) {
        ClockAdvance::start(
            streams, *ms, [reply](const QByteArray& answer) { reply.send(answer); }, this);
    } else {
        reply.send("error: advance must be a whole number of ms " + range);
    }
    return true;
}

QByteArray ControlServer::execute(const QByteArray& line, ControlConnection* from) {
    // What fired so far reaches the watchers before any answer that may count it.
    streams.takeFaultEvents();

    const QByteArray simple = line.simplified();
    const QList<QByteArray> words = simple.split(' ');
    const QByteArray& command = words.first();
    const qsizetype values = words.size() - 1;
    const QByteArray rest = simple.mid(command.size() + 1);
    if (command.isEmpty())
        return "error: empty line; " + commandList;

    if (command == "rate") {
        if (values != 1)
            return "error: rate takes one value, the interval in ms from " + rateRange();
        const std::optional<int> ms = Datarate::parse(words[1]);
        if (!ms)
            return "error: rate must be a whole number of ms from " + rateRange();
        emit rateRequested(*ms);
        return "ok";
    }
    if (command == "fault")
        return fault(rest);
    if (command == "clear")
        return clear(rest);
    if (command == "listen")
        return listening(rest);
    if (command == "client")
        return client(rest);
    if (command != "pause" && command != "resume" && command != "status" && command != "quit" &&
        command != "faults" && command != "clients" && command != "watch")
        return "error: unknown command; " + commandList;
    if (values != 0)
        return "error: " + command + " takes no value";

    if (command == "pause") {
        emit pauseRequested(true);
    } else if (command == "resume") {
        emit pauseRequested(false);
    } else if (command == "status") {
        return status();
    } else if (command == "faults") {
        return "ok " + streams.faults().listing();
    } else if (command == "clients") {
        return clients();
    } else if (command == "watch") {
        return watch(from);
    } else {
        // After the answer has gone out.
        QTimer::singleShot(0, this, &ControlServer::quitRequested);
    }
    return "ok";
}

QByteArray ControlServer::status() const {
    return "port=" + QByteArray::number(streams.serverPort()) +
           " rate=" + QByteArray::number(streams.currentDatarate()) +
           " paused=" + (streams.isPaused() ? "true" : "false") +
           " clients=" + QByteArray::number(streams.liveClients().size()) +
           " lines=" + QByteArray::number(streams.linesSent()) + streamSettings() +
           " faults=" + QByteArray::number(streams.faults().armed().size()) +
           " fired=" + QByteArray::number(streams.faultsFired());
}

QByteArray ControlServer::streamSettings() const {
    const StreamSettings& settings = streams.streamSettings();
    QByteArray text = " seed=" + QByteArray::number(settings.seed) +
                      " walks=" + (settings.ownWalks ? "own" : "shared");
    if (const VirtualClock* clock = streams.virtualClock()) {
        text += " clock=virtual time=";
        LineBuilder::appendFixed(text, LineBuilder::mjdFromMs(clock->nowMs()), 8, 0);
    } else {
        text += " clock=real";
    }
    return text;
}

QByteArray ControlServer::fault(const QByteArray& words) {
    QByteArray error;
    const std::optional<FaultRequest> request = FaultRequest::parse(words, error);
    const int id = request ? streams.armFault(*request, error) : 0;
    if (id == 0)
        return "error: " + error;
    return "ok id=" + QByteArray::number(id);
}

QByteArray ControlServer::clear(const QByteArray& what) {
    if (what == "all")
        return "ok cleared=" + QByteArray::number(streams.clearFaults());
    const std::optional<int> id = WholeNumber::parse(what, 1, std::numeric_limits<int>::max());
    if (!id)
        return "error: clear takes a fault id (faults lists them) or all";
    if (streams.clearFaults(*id) == 0)
        return "error: no armed fault with id " + QByteArray::number(*id) + "; faults lists them";
    return "ok cleared=1";
}

QByteArray ControlServer::listening(const QByteArray& how) {
    if (how != "on" && how != "off")
        return "error: listen takes off or on";
    const bool on = how == "on";
    if (!streams.setListening(on))
        return "error: cannot listen on port " + QByteArray::number(streams.serverPort()) +
               " again: " + streams.errorString().toUtf8();
    return QByteArray("ok listening=") + (on ? "true" : "false");
}

QByteArray ControlServer::clients() const {
    QByteArray ports;
    const QList<quint16> live = streams.clientPorts();
    for (const quint16 port : live)
        ports += (ports.isEmpty() ? "" : ",") + QByteArray::number(port);
    return "ok clients=" + QByteArray::number(live.size()) + " ports=" + ports;
}

QByteArray ControlServer::client(const QByteArray& port) const {
    const std::optional<quint16> n = clientPort(port);
    if (!n)
        return "error: client takes a client port from 1 to 65535 (clients lists them)";
    const std::optional<SimpleServer::ClientSummary> c = streams.clientSummary(*n);
    if (!c)
        return "error: no client on port " + port + "; clients lists the connected ones";
    using State = SimpleServer::ClientSummary::State;
    const QByteArray last = c->lastLine == 0 ? QByteArray("none")
                                             : LineFault::kindName(c->lastKind) + QByteArray("@") +
                                                   QByteArray::number(c->lastLine);
    return "ok port=" + QByteArray::number(c->port) + " n=" + QByteArray::number(c->number) +
           " lines=" + QByteArray::number(c->lines) + " bytes=" + QByteArray::number(c->bytes) +
           " fired=" + QByteArray::number(c->fired) + " last=" + last + " state=" +
           (c->state == State::Closed    ? "closed"
            : c->state == State::Stalled ? "stalled"
                                         : "streaming");
}

QByteArray ControlServer::watch(ControlConnection* from) {
    if (!from)
        return "error: watch needs a connection to write to";
    for (const Watcher& w : watchers)
        if (w.connection == from)
            return "ok";
    watchers.append({from, 0});
    return "ok";
}

void ControlServer::tellWatchers(const QByteArray& line) {
    watchers.removeIf([](const Watcher& w) { return w.connection.isNull(); });
    for (Watcher& w : watchers) {
        // A watcher that stops reading holds a bounded backlog; what did not fit is told as a
        // count once it reads again.
        if (w.connection->unsentBytes() > maxWatchBacklogBytes) {
            ++w.skipped;
            continue;
        }
        if (w.skipped > 0)
            w.connection->writeUnsolicited(">skipped events=" +
                                           QByteArray::number(std::exchange(w.skipped, 0)));
        w.connection->writeUnsolicited(line);
    }
}

/*
 * Turns lines received on control connections into calls through a command table and sends the
 * answers back. A socket goes from an Acceptor through admit() into the connection limit; its
 * lines reach serve(), which picks the command by the first word and hands it the rest and the
 * Reply. Commands either emit a signal, ask the server directly, or, for advance, queue a move
 * that answers later. In the other direction, the server's signals become event lines that
 * tellWatchers() writes to the connections in the watchers list, where each entry counts what it
 * had to skip.
 */
#include "ControlServer.h"

#include "Acceptor.h"
#include "ClockAdvance.h"
#include "ControlConnection.h"
#include "Datarate.h"
#include "EventLine.h"
#include "FaultKinds.h"
#include "FaultRequest.h"
#include "LineBuilder.h"
#include "SimpleServer.h"
#include "VirtualClock.h"
#include "WholeNumber.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QTimer>
#include <QUrl>

#include <limits>

namespace {

QByteArray rateRange() {
    return QByteArray::number(Datarate::minMs) + " to " + QByteArray::number(Datarate::maxMs);
}

// "PORT" or "n=K", as `client` and the targets of `fault` take them.
std::optional<ConnectionTable::Name> connectionName(const QByteArray& text) {
    using By = ConnectionTable::Name::By;
    // The prefix decides the meaning: "n=7" names connection number 7, while a plain "7" names
    // port 7.
    if (text.startsWith("n=")) {
        const std::optional<qint64> n =
            WholeNumber::parse(text.mid(2), qint64(1), qint64(1000000000000000));
        // The lower bound of 1 keeps negative numbers out, so the conversion to quint64 keeps the
        // value.
        return n ? std::optional(ConnectionTable::Name{By::Number, quint64(*n)}) : std::nullopt;
    }
    const std::optional<int> port = WholeNumber::parse(text, 1, 65535);
    return port ? std::optional(ConnectionTable::Name{By::Port, quint64(*port)}) : std::nullopt;
}

} // namespace

const std::vector<ControlServer::Command>& ControlServer::commands() {
    // Built once, on first use. An empty second field does more than shape the help: serve()
    // refuses any words after such a command, while a command with a non-empty one checks its
    // words itself.
    static const std::vector<Command> table = {
        {"pause", "", "pauses every stream, as the Pause button does", &ControlServer::pause},
        {"resume", "", "resumes the streams", &ControlServer::resume},
        {"rate", "MS", "sets the interval between lines", &ControlServer::rate},
        {"status", "", "tells the port, rate, pause, clients, lines, streams and faults",
         &ControlServer::status},
        {"quit", "", "ends the program, as Quit does", &ControlServer::quit},
        {"advance", "MS", "moves the virtual clock on and answers once the streams caught up",
         &ControlServer::advance},
        {"fault", "KIND ...", "arms a fault", &ControlServer::fault},
        {"faults", "", "lists the armed faults", &ControlServer::faults},
        {"clear", "ID|all", "clears a fault, or all of them", &ControlServer::clear},
        {"listen", "off|on", "stops or starts accepting clients", &ControlServer::listen},
        {"clients", "", "lists the connected clients' ports", &ControlServer::clients},
        {"client", "PORT|n=K", "tells what one connection got", &ControlServer::client},
        {"watch", "", "tells this connection of every event from now on", &ControlServer::watch},
        {"reset", "",
         "with no client connected, makes the server what a fresh one with the same options is",
         &ControlServer::reset},
        {"help", "[COMMAND]", "lists the commands, or tells what one takes and does",
         &ControlServer::help},
    };
    return table;
}

QByteArray ControlServer::commandSummary() {
    QByteArray out;
    for (const Command& command : commands()) {
        if (!out.isEmpty())
            out += ", ";
        out += usage(command);
    }
    return out;
}

QByteArray ControlServer::commandNames() {
    QByteArray out;
    for (const Command& command : commands())
        out += (out.isEmpty() ? "" : ", ") + QByteArray(command.name);
    return out;
}

QByteArray ControlServer::usage(const Command& command) {
    // Both branches yield a QByteArray, since the name is a plain C string and needs one to be
    // joined to. "rate" with "MS" gives "rate MS"; "pause" with nothing gives "pause", with no
    // blank at the end.
    return command.name + (*command.arguments ? QByteArray(" ") + command.arguments : QByteArray());
}

ControlServer::ControlServer(SimpleServer& server, QObject* parent)
    : QObject(parent), server(server) {
    connect(&server, &SimpleServer::connectionOpened, this,
            [this](quint16 port, quint64 n) { tellWatchers(EventLine::opened(port, n)); });
    connect(&server, &SimpleServer::faultFired, this,
            [this](const FaultEvent& event) { tellWatchers(EventLine::fault(event)); });
    connect(&server, &SimpleServer::faultEventsLost, this, [this](quint64 count) {
        // The loss is added for every watcher, since none of them got those events. One with room
        // is then told at once; one with a full backlog keeps the sum until it drains.
        for (Watcher& w : watchers)
            w.skipped += count;
        for (Watcher& w : watchers)
            tellSkipped(w);
    });
    connect(&server, &SimpleServer::connectionEnded, this,
            [this](quint16 port, quint64 n, SimpleServer::EndReason reason) {
                tellWatchers(EventLine::closed(port, n, reason));
            });
    connect(&server, &SimpleServer::wasReset, this, [this] { tellWatchers(EventLine::reset()); });
}

// Defaulted here and not in the header, where Acceptor is only declared: destroying the listeners
// needs its full type.
ControlServer::~ControlServer() = default;

std::optional<QString> ControlServer::listen(quint16 port,
                                             const std::optional<QHostAddress>& address) {
    // An address that was given is bound alone, with no second family and no further attempts.
    if (address) {
        if (const std::optional<Refusal> refused = open(*address, port))
            return QStringLiteral("Failed to bind the control channel to %1 port %2: %3")
                .arg(address->toString())
                .arg(port)
                .arg(refused->reason);
        return std::nullopt;
    }
    // The loopback of both families on one port, so that a client of "localhost" finds the
    // channel whichever family it tries first.
    for (int attempt = 1;; ++attempt) {
        if (open(QHostAddress::LocalHost, port))
            return bindFailureMessage(port);
        // With port 0 the system has just picked one, and ::1 has to be bound to that same number
        // rather than to 0 again. front() is the IPv4 listener only because the list was empty
        // when the round began.
        const quint16 chosen = listeners.front().socket->serverPort();
        const std::optional<Refusal> refused = open(QHostAddress::LocalHostIPv6, chosen);
        // Where the machine has no ::1, IPv4 alone.
        if (!refused || refused->error != QAbstractSocket::AddressInUseError)
            return std::nullopt;
        // Something else has ::1 on the port: a client of "localhost" would reach it rather than
        // the channel. A free port is looked for again; a port asked for is refused.
        if (port != 0 || attempt == loopbackAttempts)
            return QStringLiteral("Failed to bind the control channel to ::1 port %1: %2")
                .arg(chosen)
                .arg(refused->reason);
        // Gives the IPv4 port back and empties the list for the next round. Say port 0 got 40000
        // and ::1 has 40000 in use: the next round asks for a free port anew, up to
        // loopbackAttempts rounds in all.
        listeners.clear();
    }
}

std::optional<ControlServer::Refusal> ControlServer::open(const QHostAddress& address,
                                                          quint16 port) {
    // Local until everything is set up, so that a refused bind leaves nothing behind in the list.
    Listener listener{std::make_unique<QTcpServer>(), nullptr};
    if (!listener.socket->listen(address, port))
        return Refusal{listener.socket->serverError(), listener.socket->errorString()};
    listener.socket->pauseAccepting(); // the listener's own accepting; the acceptor does it
    // The acceptor works on the descriptor that the QTcpServer owns, so the two are kept together
    // in one Listener.
    listener.acceptor =
        std::make_unique<Acceptor>(listener.socket->socketDescriptor(), maxConnections,
                                   [this](qintptr socket) { admit(socket); });
    // The bare pointer stays good when the listener is moved into the vector below, as only the
    // owning pointer moves and not the acceptor itself.
    Acceptor* acceptor = listener.acceptor.get();
    // Out of descriptors: again in a moment, when some may be free.
    connect(acceptor, &Acceptor::exhausted, this, [acceptor] {
        // The acceptor is the timer's context, so the call is dropped if the listener is cleared
        // within those 100 ms.
        QTimer::singleShot(100, acceptor, [acceptor] {
            acceptor->setEnabled(true);
            acceptor->acceptWaiting();
        });
    });
    listeners.push_back(std::move(listener));
    return std::nullopt;
}

quint16 ControlServer::serverPort() const {
    // With two listeners either would do, since both have the same port; 0 means that nothing is
    // bound yet.
    return listeners.empty() ? 0 : listeners.front().socket->serverPort();
}

QHostAddress ControlServer::address() const {
    return listeners.empty() ? QHostAddress() : listeners.front().socket->serverAddress();
}

QString ControlServer::bindFailureMessage(quint16 port) {
    return QStringLiteral("Failed to bind the control channel to 127.0.0.1 port %1").arg(port);
}

void ControlServer::admit(qintptr socket) {
    // The limit keeps only pointers and drops an entry when its connection is destroyed; it does
    // not delete connections itself.
    connections.admit(new ControlConnection(
        socket,
        [this](const QByteArray& line, const ControlConnection::Reply& reply) {
            serve(line, reply);
        },
        this));
}

void ControlServer::serve(const QByteArray& line, const ControlConnection::Reply& reply) {
    // What fired so far reaches the watchers before any answer that may count it.
    server.takeFaultEvents();

    // Trims the ends and leaves single blanks between words, which the commands rely on: a blank
    // inside their argument means more than one word. "  rate   50 " becomes "rate 50", with the
    // name "rate" and the rest "50".
    const QByteArray simple = line.simplified();
    const qsizetype blank = simple.indexOf(' ');
    const QByteArray name = blank < 0 ? simple : simple.left(blank);
    if (name.isEmpty())
        return reply.send("error: empty line; commands: " + commandNames());
    for (const Command& command : commands()) {
        if (name != command.name)
            continue;
        // Skips the name and one blank. For a line that is the name alone the position lies past
        // the end, and mid() gives an empty array.
        const QByteArray rest = simple.mid(name.size() + 1);
        if (!*command.arguments && !rest.isEmpty())
            return reply.send("error: " + name + " takes no value");
        return (this->*command.run)(rest, reply);
    }
    reply.send("error: unknown command; commands: " + commandNames());
}

void ControlServer::help(const QByteArray& rest, const ControlConnection::Reply& reply) {
    if (rest.isEmpty())
        return reply.send("ok commands: " + commandSummary());
    // The whole rest is compared, so "help rate 5" matches no command.
    for (const Command& command : commands())
        if (rest == command.name)
            return reply.send("ok " + usage(command) + ": " + command.help);
    reply.send("error: no command " + rest + "; commands: " + commandNames());
}

void ControlServer::pause(const QByteArray&, const ControlConnection::Reply& reply) {
    // A slot connected directly has run by the time "ok" is sent, so the answer follows the
    // change.
    emit pauseRequested(true);
    reply.send("ok");
}

void ControlServer::resume(const QByteArray&, const ControlConnection::Reply& reply) {
    emit pauseRequested(false);
    reply.send("ok");
}

void ControlServer::rate(const QByteArray& rest, const ControlConnection::Reply& reply) {
    // Only a replay whose capture has offsets is refused; one without them takes the interval as
    // the walks do.
    if (const ReplaySettings* replay = server.streamSettings().replay.get();
        replay && replay->capture.hasOffsets())
        return reply.send("error: rate does not apply to a replayed capture, whose lines keep "
                          "their recorded times; --speed sets how fast it plays");
    // Asked before parsing, so that a missing or second value gets a different message from one
    // value that is no valid number.
    if (rest.isEmpty() || rest.contains(' '))
        return reply.send("error: rate takes one value, the interval in ms from " + rateRange());
    const std::optional<int> ms = Datarate::parse(rest);
    if (!ms)
        return reply.send("error: rate must be a whole number of ms from " + rateRange());
    emit rateRequested(*ms);
    reply.send("ok");
}

void ControlServer::status(const QByteArray&, const ControlConnection::Reply& reply) {
    reply.send(statusLine());
}

void ControlServer::quit(const QByteArray&, const ControlConnection::Reply& reply) {
    reply.send("ok");
    // After the answer has gone out.
    QTimer::singleShot(0, this, &ControlServer::quitRequested);
}

void ControlServer::advance(const QByteArray& rest, const ControlConnection::Reply& reply) {
    const QByteArray range = "from 1 to " + QByteArray::number(maxAdvanceMs);
    if (rest.isEmpty() || rest.contains(' '))
        return reply.send("error: advance takes one value, the ms to move the virtual clock by, " +
                          range);
    if (!server.virtualClock())
        return reply.send("error: advance needs the virtual clock (start with --clock virtual)");
    const std::optional<int> ms = WholeNumber::parse(rest, 1, maxAdvanceMs);
    if (!ms)
        return reply.send("error: advance must be a whole number of ms " + range);
    // The callback holds its own copy of the reply, because the answer may come long after this
    // method has returned.
    auto* move = new ClockAdvance(
        server, *ms, [reply](const QByteArray& answer) { reply.send(answer); }, this);
    connect(move, &ClockAdvance::finished, this, [this, move] {
        // The move is still emitting its signal here, so it must not be deleted on the spot.
        move->deleteLater();
        // Must come before nextAdvance(), which starts nothing while this is set.
        advancing = false;
        nextAdvance();
    });
    // Queued even when nothing is under way: nextAdvance() then takes it out at once, and
    // otherwise it waits behind the earlier ones.
    advances.push_back(move);
    nextAdvance();
}

void ControlServer::nextAdvance() {
    while (!advancing && !advances.empty()) {
        QPointer<ClockAdvance> move = advances.front();
        advances.pop_front();
        // A move destroyed while it waited has become null and is passed over, so that those
        // behind it still get their turn.
        if (!move)
            continue;
        // Set before start(), as a move that finishes within start() clears it again. Set
        // afterwards, it would stay true with nothing under way, and no later advance would ever
        // start.
        advancing = true;
        move->start();
    }
}

void ControlServer::fault(const QByteArray& rest, const ControlConnection::Reply& reply) {
    QByteArray error;
    const std::optional<FaultRequest> request = FaultRequest::parse(rest, error);
    // Parsing and arming both put their reason into `error`, and 0 stands for either failure.
    // arm() is not called for a request that did not parse.
    const int id = request ? server.faults().arm(*request, server.connections(), error) : 0;
    reply.send(id == 0 ? "error: " + error : "ok id=" + QByteArray::number(id));
}

void ControlServer::faults(const QByteArray&, const ControlConnection::Reply& reply) {
    reply.send("ok " + server.faults().listing());
}

void ControlServer::clear(const QByteArray& what, const ControlConnection::Reply& reply) {
    if (what == "all")
        return reply.send("ok cleared=" + QByteArray::number(server.clearFaults()));
    // Ids are ints, so the upper bound is the largest one.
    const std::optional<int> id = WholeNumber::parse(what, 1, std::numeric_limits<int>::max());
    if (!id)
        return reply.send("error: clear takes a fault id (faults lists them) or all");
    // The result is the number of faults cleared; 0 means that no armed one has this id.
    if (server.clearFaults(*id) == 0)
        return reply.send("error: no armed fault with id " + QByteArray::number(*id) +
                          "; faults lists them");
    reply.send("ok cleared=1");
}

void ControlServer::listen(const QByteArray& how, const ControlConnection::Reply& reply) {
    if (how != "on" && how != "off")
        return reply.send("error: listen takes off or on");
    const bool on = how == "on";
    if (!server.setListening(on))
        return reply.send("error: cannot listen on port " +
                          QByteArray::number(server.serverPort()) +
                          " again: " + server.errorString().toUtf8());
    reply.send(QByteArray("ok listening=") + (on ? "true" : "false"));
}

void ControlServer::clients(const QByteArray&, const ControlConnection::Reply& reply) {
    // Stays empty without clients, which gives "ok clients=0 ports=". Two clients give, say, "ok
    // clients=2 ports=50001,50002".
    QByteArray ports;
    for (const auto& client : server.liveClients())
        ports += (ports.isEmpty() ? "" : ",") + QByteArray::number(client->identity().port);
    reply.send("ok clients=" + QByteArray::number(server.liveClients().size()) + " ports=" + ports);
}

void ControlServer::client(const QByteArray& which, const ControlConnection::Reply& reply) {
    const std::optional<ConnectionTable::Name> name = connectionName(which);
    if (!name)
        return reply.send("error: client takes a client port from 1 to 65535 (clients lists "
                          "them) or n=K, a connection's number");
    QByteArray error;
    const std::optional<ConnectionTable::Summary> c = server.connections().find(*name, error);
    if (!c)
        return reply.send("error: " + error);
    using State = ConnectionTable::Summary::State;
    // A lastLine of 0 stands for no fault so far and is written "none"; otherwise the kind's name
    // and the line are joined, as in NAME@120.
    const QByteArray last = c->lastLine == 0 ? QByteArray("none")
                                             : FaultKind::of(c->lastKind).name + QByteArray("@") +
                                                   QByteArray::number(c->lastLine);
    reply.send("ok port=" + QByteArray::number(c->port) + " n=" + QByteArray::number(c->number) +
               " lines=" + QByteArray::number(c->lines) + " bytes=" + QByteArray::number(c->bytes) +
               " fired=" + QByteArray::number(c->fired) + " last=" + last + " state=" +
               (c->state == State::Closed    ? "closed"
                : c->state == State::Stalled ? "stalled"
                                             : "streaming"));
}

void ControlServer::watch(const QByteArray&, const ControlConnection::Reply& reply) {
    // The connection the command came from, which is where later events go. Without one there is
    // nowhere to write them.
    ControlConnection* from = reply.origin();
    if (!from)
        return reply.send("error: watch needs a connection to write to");
    // A second watch from the same connection is answered "ok" but adds no entry, as it would
    // otherwise get every event twice.
    const bool watching = std::any_of(watchers.begin(), watchers.end(),
                                      [&](const Watcher& w) { return w.connection == from; });
    if (!watching) {
        // Starts with nothing skipped: events from before the watch are not counted as missed.
        watchers.append({from, 0});
        // What it missed is told as soon as it reads again, not with the next event.
        connect(from, &ControlConnection::drained, this, [this, from] {
            for (Watcher& w : watchers)
                if (w.connection == from)
                    tellSkipped(w);
        });
    }
    reply.send("ok");
}

void ControlServer::reset(const QByteArray&, const ControlConnection::Reply& reply) {
    // A client that has gone but was not yet looked at is no longer connected.
    server.removeEnded();
    const size_t connected = server.liveClients().size();
    // The order matters: server.reset() is not even called while a client is connected.
    if (connected > 0 || !server.reset())
        return reply.send("error: reset needs no client connected; " +
                          QByteArray::number(qulonglong(connected)) + " are (clients lists them)");
    reply.send("ok");
}

// Each part after the first begins with its own blank, so a part that is empty, such as the one on
// the replay, leaves no gap in the line.
QByteArray ControlServer::statusLine() const {
    return "port=" + QByteArray::number(server.serverPort()) +
           " rate=" + QByteArray::number(server.currentDatarate()) +
           " paused=" + (server.isPaused() ? "true" : "false") +
           " clients=" + QByteArray::number(server.liveClients().size()) +
           " lines=" + QByteArray::number(server.linesSent()) + replaySettings() +
           streamSettings() + " faults=" + QByteArray::number(server.faults().armed().size()) +
           " fired=" + QByteArray::number(server.faultsFired());
}

QByteArray ControlServer::streamSettings() const {
    const StreamSettings& settings = server.streamSettings();
    QByteArray text = " seed=" + QByteArray::number(settings.seed) +
                      " walks=" + (settings.ownWalks ? "own" : "shared");
    // A null clock means real time, and then no time is given; advance() makes the same test.
    if (const VirtualClock* clock = server.virtualClock()) {
        text += " clock=virtual time=";
        LineBuilder::appendFixed(text, LineBuilder::mjdFromMs(clock->nowMs()), 8, 0);
    } else {
        text += " clock=real";
    }
    return text;
}

QByteArray ControlServer::replaySettings() const {
    const ReplaySettings* replay = server.streamSettings().replay.get();
    if (!replay)
        return {}; // the walks: the status line as it always was
    // The file's name alone, in a form without blanks, so that the line stays key=value pairs.
    const QByteArray name =
        QUrl::toPercentEncoding(QFileInfo(replay->capture.path()).fileName(), "+,:@");
    return " source=replay file=" + name +
           " records=" + QByteArray::number(replay->capture.records()) +
           " speed=" + replay->speed.text() + " loop=" + QByteArray::number(replay->loops) +
           " mode=" + ReplaySettings::modeName(replay->mode);
}

void ControlServer::tellWatchers(const QByteArray& line) {
    // Connections that are gone have turned their pointer null; dropping them here lets the loop
    // use the pointer.
    watchers.removeIf([](const Watcher& w) { return w.connection.isNull(); });
    for (Watcher& w : watchers) {
        // A watcher that stops reading holds a bounded backlog; what did not fit is told as a
        // count once it reads again.
        if (w.connection->unsentBytes() > maxWatchBacklogBytes) {
            // The limit is checked before writing, so a backlog of exactly 1048576 bytes still
            // takes this line whole and may pass the limit by it; from 1048577 on, events are only
            // counted.
            ++w.skipped;
            continue;
        }
        // Comes before the line, so that the gap is told where it occurred: after 3 skipped events
        // the watcher reads the count of 3 and then the new event.
        tellSkipped(w);
        w.connection->writeUnsolicited(line);
    }
}

void ControlServer::tellSkipped(Watcher& w) {
    // The pointer is tested again because callers other than tellWatchers() have not removed dead
    // entries. The exchange sets the count to 0 before the write begins, so the same events are
    // not told twice, even if writing leads back here.
    if (w.skipped > 0 && w.connection && w.connection->unsentBytes() <= maxWatchBacklogBytes)
        w.connection->writeUnsolicited(EventLine::skipped(std::exchange(w.skipped, 0)));
}

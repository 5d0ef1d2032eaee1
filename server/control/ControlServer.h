#pragma once

#include "ControlConnection.h"
#include "ControlConnectionLimit.h"
#include "FaultEventQueue.h"
#include "SimpleServer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class Acceptor;
class ClockAdvance;

// The control channel: line commands from scripts on the loopback (or on the one address it is
// given), one answer line each. The
// operator's controls (pause, resume, rate, quit) it asks for through its signals, which the
// server core turns into the operator's own actions; the faults, the listener and the questions
// about clients it takes to the server directly. Connections that asked to watch also get one
// line per event, each beginning with '>'. Runs on the GUI thread, never waits for a client, and
// bounds what each client can make it hold.
class ControlServer : public QObject {
    Q_OBJECT

public:
    // Connections served at once; at the limit, the one idle longest makes room for a new one
    // (ControlConnectionLimit).
    static constexpr int maxConnections = 64;
    // Event lines a watcher has not read beyond which further ones are skipped (and counted).
    static constexpr qint64 maxWatchBacklogBytes = 1 << 20;
    // The longest move of the virtual clock at once: a day.
    static constexpr int maxAdvanceMs = 86400000;

    // One command: its name, what follows it, what it does, and who carries it out.
    struct Command {
        const char* name;
        const char* arguments; // as the help writes them, empty for none
        const char* help;
        // Carries out the command with `rest`, the words after its name (simplified), and
        // answers through the reply, at once or later.
        void (ControlServer::*run)(const QByteArray& rest, const ControlConnection::Reply& reply);
    };
    // Every command, in the order the help lists them.
    static const std::vector<Command>& commands();
    // "pause, resume, rate MS, ...": the names with their arguments.
    static QByteArray commandSummary();
    // "pause, resume, rate, ...".
    static QByteArray commandNames();
    // "rate MS".
    static QByteArray usage(const Command& command);

    explicit ControlServer(SimpleServer& server, QObject* parent = nullptr);
    ~ControlServer() override;

    // Tries to bind ::1 this often when the system's free port for 127.0.0.1 is taken there.
    static constexpr int loopbackAttempts = 16;

    // Listens on `address` alone, or by default on 127.0.0.1 and, where the machine has it, ::1,
    // on the same port (0: a free one), since the channel has no authentication. Nothing when
    // it listens, otherwise the message to end on.
    std::optional<QString> listen(quint16 port,
                                  const std::optional<QHostAddress>& address = std::nullopt);
    quint16 serverPort() const;
    // Where it listens: the address given, or 127.0.0.1 (and ::1 beside it, where it could).
    QHostAddress address() const;
    // The message when 127.0.0.1 `port` cannot be bound.
    static QString bindFailureMessage(quint16 port);

    // Carries out one command line (without its line end) and answers through `reply`, at once
    // or, for `advance`, once the streams have caught up with the clock.
    void serve(const QByteArray& line, const ControlConnection::Reply& reply);

signals:
    void pauseRequested(bool paused);
    void rateRequested(int ms);
    // Emitted from the event loop after the answer "ok" has been written.
    void quitRequested();

private:
    // One listening address and the acceptor that takes its connections.
    struct Listener {
        std::unique_ptr<QTcpServer> socket;
        // Declared after the socket, so that it goes first.
        std::unique_ptr<Acceptor> acceptor;
    };
    // Why an address could not be bound.
    struct Refusal {
        QAbstractSocket::SocketError error;
        QString reason;
    };

    struct Watcher {
        QPointer<ControlConnection> connection;
        quint64 skipped = 0; // events not written for want of room, not told yet
    };

    // Listens on `address` `port` and serves what comes there; why not, when it cannot.
    std::optional<Refusal> open(const QHostAddress& address, quint16 port);
    // Serves a new connection, making room for it at the limit.
    void admit(qintptr socket);

    // The commands.
    void pause(const QByteArray& rest, const ControlConnection::Reply& reply);
    void resume(const QByteArray& rest, const ControlConnection::Reply& reply);
    void rate(const QByteArray& rest, const ControlConnection::Reply& reply);
    void status(const QByteArray& rest, const ControlConnection::Reply& reply);
    void quit(const QByteArray& rest, const ControlConnection::Reply& reply);
    void advance(const QByteArray& rest, const ControlConnection::Reply& reply);
    void fault(const QByteArray& rest, const ControlConnection::Reply& reply);
    void faults(const QByteArray& rest, const ControlConnection::Reply& reply);
    void clear(const QByteArray& rest, const ControlConnection::Reply& reply);
    void listen(const QByteArray& rest, const ControlConnection::Reply& reply);
    void clients(const QByteArray& rest, const ControlConnection::Reply& reply);
    void client(const QByteArray& rest, const ControlConnection::Reply& reply);
    void watch(const QByteArray& rest, const ControlConnection::Reply& reply);
    void reset(const QByteArray& rest, const ControlConnection::Reply& reply);
    void help(const QByteArray& rest, const ControlConnection::Reply& reply);

    QByteArray statusLine() const;
    // The status's part on the replay, empty without one.
    QByteArray replaySettings() const;
    // The status's part on how the streams draw and tell the time.
    QByteArray streamSettings() const;
    // Starts the oldest advance waiting, when none is under way.
    void nextAdvance();
    void tellWatchers(const QByteArray& line);
    // Tells `w` how many events it missed, when it did and has room again.
    void tellSkipped(Watcher& w);

    std::vector<Listener> listeners;
    SimpleServer& server;
    ControlConnectionLimit connections{maxConnections};
    QList<Watcher> watchers;
    // Moves of the virtual clock, one at a time, in the order they were asked for, so that each
    // answer counts the lines of its own move.
    std::deque<QPointer<ClockAdvance>> advances;
    bool advancing = false;
};

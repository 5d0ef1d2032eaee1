#pragma once

#include "ControlConnection.h"
#include "ControlConnectionLimit.h"
#include "FaultEventQueue.h"
#include "SimpleServer.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>

#include <memory>

class QSocketNotifier;

// The control channel: line commands from scripts on 127.0.0.1, one answer line each. The
// operator's controls (pause, resume, rate, quit) it asks for through its signals, which the
// window turns into the operator's own actions; the faults, the listener and the questions about
// clients it takes to the server directly. Connections that asked to watch also get one line per
// event, each beginning with '>'. Runs on the GUI thread, never waits for a client, and bounds
// what each client can make it hold.
class ControlServer : public QObject {
    Q_OBJECT

public:
    // Connections served at once; at the limit, the one idle longest makes room for a new one
    // (ControlConnectionLimit).
    static constexpr int maxConnections = 64;
    // Event lines a watcher has not read beyond which further ones are skipped (and counted).
    static constexpr qint64 maxWatchBacklogBytes = 1 << 20;

    explicit ControlServer(SimpleServer& streams, QObject* parent = nullptr);
    ~ControlServer() override;

    // Listens on 127.0.0.1 only. False if the port cannot be bound.
    bool listen(quint16 port);
    quint16 serverPort() const { return listener.serverPort(); }
    static QString bindFailureMessage(quint16 port);

    // Carries out one command line (without its line end) and answers through `reply`, at once
    // or, for `advance`, once the streams have caught up with the clock.
    void serve(const QByteArray& line, const ControlConnection::Reply& reply);
    // Carries out one command that is answered at once and returns the answer (without its
    // line end): "ok ...", the status, or a text beginning with "error:". `from` is the
    // connection it came from (null: none), which `watch` subscribes.
    QByteArray execute(const QByteArray& line, ControlConnection* from = nullptr);

signals:
    void pauseRequested(bool paused);
    void rateRequested(int ms);
    // Emitted from the event loop after the answer "ok" has been written.
    void quitRequested();

private:
    struct Watcher {
        QPointer<ControlConnection> connection;
        quint64 skipped = 0; // events not written for want of room, not told yet
    };

    void acceptConnections();
    // Serves a new connection, making room for it at the limit.
    void admit(qintptr socket);
    QByteArray status() const;
    // The status's part on how the streams draw and tell the time.
    QByteArray streamSettings() const;
    // `advance MS`; false when the line is another command.
    bool advance(const QList<QByteArray>& words, const ControlConnection::Reply& reply);
    QByteArray fault(const QByteArray& words);
    QByteArray clear(const QByteArray& what);
    QByteArray listening(const QByteArray& how);
    QByteArray clients() const;
    QByteArray client(const QByteArray& port) const;
    QByteArray watch(ControlConnection* from);
    void tellWatchers(const QByteArray& line);

    QTcpServer listener;
    // Watches the listener. Accepting is ours rather than the listener's: the connections are
    // served on the platform's socket calls (ControlSocket), and running out of descriptors
    // pauses accepting for a moment instead of for good.
    // Declared after the listener, so that it goes first.
    std::unique_ptr<QSocketNotifier> acceptNotifier;
    SimpleServer& streams;
    ControlConnectionLimit connections{maxConnections};
    QList<Watcher> watchers;
};

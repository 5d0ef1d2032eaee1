#pragma once

#include "DescriptorReserve.h"
#include "FaultEventQueue.h"
#include "FaultRegistry.h"
#include "LineFault.h"
#include "StreamSettings.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class ClientSocket;
class QSocketNotifier;
class SampleGenerator;
class VirtualClock;

// Listens for clients, runs one ClientSocket thread per connection, hands every client the
// operator's period and pause setting, and reports each client's port when its stream has
// started (newConnect) and when it has been removed (portClosed). Numbers the connections in
// the order it accepts them, aims the armed faults at them and reports what fires.
//
// It accepts by itself, from the listener's descriptor, rather than through the base class: a
// caller must not use the base class's own accepting (pauseAccepting(), resumeAccepting(),
// nextPendingConnection(), waitForNewConnection()) nor listen() or close() it again; the ones a
// caller could reach through this class are private here.
class SimpleServer : public QTcpServer {
    Q_OBJECT

public:
    static constexpr quint16 defaultPort = 4242;
    // Holds the connections of a harness that starts its clients all at once; the system may
    // cap it lower.
    static constexpr int listenBacklog = 512;
    // Ended connections remembered for clientSummary(), most recent first.
    static constexpr int endedRemembered = 1000;

    // Why a connection ended, as watchers are told.
    enum class EndReason { Peer, Fault, Quit };
    static const char* reasonName(EndReason reason);

    // What the server can tell about one connection, live or ended.
    struct ClientSummary {
        quint64 number = 0; // in the order of acceptance, from 1
        quint16 port = 0;   // the client's port
        quint64 lines = 0;  // taken whole by the connection
        quint64 bytes = 0;  // written to it
        quint64 fired = 0;  // faults that fired on it
        LineFault::Kind lastKind = LineFault::Kind::Drop;
        quint64 lastLine = 0; // of the last fault that fired; 0 while none has
        enum class State { Streaming, Stalled, Closed } state = State::Streaming;
    };

    // Listens at once on the IPv4 any-address (port 0 picks a free one); isListening() tells
    // whether it could. If not, the caller reports bindFailureMessage() and ends the process.
    // `settings`: how the streams draw their values and tell the time.
    explicit SimpleServer(QObject* parent, quint16 port = defaultPort,
                          const StreamSettings& settings = {});
    ~SimpleServer() override;

    // What start-up reports when the port cannot be bound.
    static QString bindFailureMessage(quint16 port);

    // The port it listens on, also while listening is off.
    quint16 serverPort() const { return listenport; }
    int currentDatarate() const { return datarate; }
    bool isPaused() const { return paused; }
    // Every client not yet reaped, in accept order; the server owns them.
    const std::vector<std::unique_ptr<ClientSocket>>& liveClients() const { return clients; }
    // Lines taken whole by client connections since the server started, ended ones included.
    quint64 linesSent() const;
    const QQueue<ClientSocket*>& pendingClients() const { return pending; }
    const StreamSettings& streamSettings() const { return settings; }

    // The streams' clock when it is virtual, null on the real clock.
    const VirtualClock* virtualClock() const { return virtualclock.get(); }
    // Accepts every connection waiting in the listener's queue now, rather than on the next
    // turn of the event loop: before the virtual clock moves, so that a client that connected
    // before that starts at the time it connected.
    void acceptPending();
    // Moves the virtual clock on by `ms` and returns its new time (ms since 1970). Only with a
    // virtual clock.
    qint64 advanceClock(qint64 ms);

    // Stops accepting (the listener is closed, so attempts are refused) or starts again on the
    // same port; open streams go on. False if the port cannot be bound again.
    bool setListening(bool on);

    // Arms `request`: its id, or 0 with `error` saying why not (no live client on that port, too
    // many faults armed).
    int armFault(const FaultRequest& request, QByteArray& error);
    // Clears fault `id`, or all of them; how many were cleared.
    int clearFaults(std::optional<int> id = std::nullopt);
    const FaultRegistry& faults() const { return faultregistry; }
    // Faults fired on all connections since the server started.
    quint64 faultsFired() const { return faultevents.total(); }
    // The ports of the clients not yet reaped, in the order of acceptance.
    QList<quint16> clientPorts() const;
    // The live client on `port`, or else the last one remembered to have ended there.
    std::optional<ClientSummary> clientSummary(quint16 port) const;
    // Reports the faults fired so far (faultFired) at once, rather than on the next turn of the
    // event loop, so that what a caller reads next includes them.
    Q_INVOKABLE void takeFaultEvents();

public slots:
    // The period for every client from its next line on, and for those accepted later. The
    // caller keeps it within Datarate's range.
    void setdatarate(int r);
    // Pauses (true) or resumes every client, and those accepted later.
    void on_pause(bool p);
    // Every 100 ms: removes the clients whose thread has ended (portClosed), and retries
    // accepting while it is paused for want of descriptors.
    void on_timer();
    // 10 ms after each accept, and again while notices are owed: newConnect for the oldest
    // client still owed one, once its port is known; the clients behind it wait their turn.
    void notifygui();

signals:
    void newConnect(quint16 port);
    void portClosed(quint16 port);
    // The number of clients not yet reaped has changed to `count`.
    void clientsChanged(int count);
    // The virtual clock has moved to `nowMs`.
    void clockAdvanced(qint64 nowMs);
    // Accepting stopped because descriptors ran out; waiting clients stay in the listener's
    // queue. The reaper pass retries until accepting resumes.
    void acceptingPaused();
    void acceptingResumed();
    void listeningChanged(bool on);
    // A connection was accepted (`port` is the client's) and has ended.
    void connectionOpened(quint16 port, quint64 number);
    void connectionEnded(quint16 port, quint64 number, SimpleServer::EndReason reason);
    void faultFired(const FaultEvent& event);

protected:
    // Creates the client for an accepted descriptor, which it then owns; tests override it.
    virtual std::unique_ptr<ClientSocket> createClient(qintptr socket);

private:
    using QTcpServer::close;
    using QTcpServer::listen;
    using QTcpServer::nextPendingConnection;
    using QTcpServer::pauseAccepting;
    using QTcpServer::resumeAccepting;
    using QTcpServer::waitForNewConnection;

    // Connections taken in one turn of the event loop; the rest wait for the next turn, so that
    // a burst of clients does not hold up the window.
    static constexpr int acceptBatch = 64;

    bool startListening(quint16 port);
    void stopListening();
    // Accepts up to acceptBatch waiting connections; true when more may wait.
    bool acceptWaiting();
    void stopAcceptingForNow();
    void startClient(qintptr socket);
    ClientSummary summarize(const ClientSocket& client) const;
    void remember(const ClientSummary& ended);
    // The event loop is about to end: the live connections end with the program.
    void endAllForQuit();

    // The server's own start value, kept on purpose: the window hands over its own (100 ms or
    // --interval) before any client can be accepted.
    int datarate = 20;
    bool paused = false;
    std::vector<std::unique_ptr<ClientSocket>> clients; // every client not yet reaped
    QQueue<ClientSocket*> pending; // clients whose opened notice is still owed, in `clients`
    QTimer timer;
    // Watches the listener. Accepting is ours rather than the base class's, so that running
    // out of descriptors pauses it instead of spinning on a failing accept.
    QSocketNotifier* acceptNotifier = nullptr;
    DescriptorReserve reserve; // held while accepting, handed over while accepting is paused
    const StreamSettings settings;
    std::unique_ptr<SampleGenerator> generator; // the walks' generator while they share one
    std::unique_ptr<VirtualClock> virtualclock; // null on the real clock
    quint64 reapedLines = 0;                    // lines sent by clients already reaped
    quint16 listenport = 0;                     // 0 until it could listen

    quint64 accepted = 0; // connections accepted so far: the last one's number
    FaultRegistry faultregistry;
    FaultEventQueue faultevents;
    std::deque<ClientSummary> ended; // the most recent first, at most endedRemembered
};

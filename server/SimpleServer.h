#pragma once

#include "ClientSocket.h"
#include "ConnectionTable.h"
#include "DescriptorReserve.h"
#include "FaultEventQueue.h"
#include "FaultRegistry.h"
#include "LineFault.h"
#include "StreamSettings.h"

#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>

class Acceptor;
class PeerWatch;
class SampleGenerator;
class VirtualClock;

// Listens for clients, runs one ClientSocket thread per connection, hands every client the
// operator's period and pause setting, and reports each client's port when its stream has
// started (newConnect) and when it has been removed (portClosed), in the order the log shows
// them. Numbers the connections in the order it accepts them and aims the armed faults at them.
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

    // Why a connection ended, as watchers are told. End: its source had no more lines (the
    // end of a replay).
    enum class EndReason { Peer, Fault, Quit, End };
    static const char* reasonName(EndReason reason);

    // Listens at once on `address` (by default both IPv4 and IPv6 where the machine has IPv6;
    // port 0 picks a free one); isListening() tells whether it could. If not, the caller reports
    // bindFailureMessage() and ends the process. `settings`: how the streams draw their values
    // and tell the time.
    explicit SimpleServer(QObject* parent, quint16 port = defaultPort,
                          const StreamSettings& settings = {},
                          const QHostAddress& address = QHostAddress::Any);
    ~SimpleServer() override;

    // What start-up reports when the port cannot be bound; with the address when one was
    // chosen, and the system's reason.
    QString bindFailureMessage() const;
    static QString bindFailureMessage(quint16 port);

    // The port it listens on, also while listening is off.
    quint16 serverPort() const { return listenPort; }
    int currentDatarate() const { return datarate; }
    bool isPaused() const { return paused; }
    const ConnectionTable& connections() const { return table; }
    // Every client not yet removed, in accept order; the server owns them.
    const std::vector<std::unique_ptr<ClientSocket>>& liveClients() const { return table.live(); }
    // Lines taken whole by client connections since the server started or was reset, ended ones
    // included.
    quint64 linesSent() const;
    const StreamSettings& streamSettings() const { return settings; }

    // The streams' clock when it is virtual, null on the real clock.
    const VirtualClock* virtualClock() const { return sharedClock.get(); }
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

    // The armed faults; arming aims them at the connections they name.
    FaultRegistry& faults() { return faultRegistry; }
    const FaultRegistry& faults() const { return faultRegistry; }
    // Clears fault `id`, or all of them; how many were cleared.
    int clearFaults(std::optional<int> id = std::nullopt);
    // Faults fired on all connections since the server started or was reset.
    quint64 faultsFired() const { return faultEvents.total(); }
    // With no client connected, makes the server what a fresh one with the same settings is:
    // no faults and their ids from 1 again, connections numbered from 1 again, the virtual clock
    // at its start, the shared walks' generator seeded anew, the counts of lines and fired
    // faults at 0 and no ended connection remembered; then tells wasReset. The listener, the
    // rate and the pause stay. False, changing nothing, while any client is connected.
    bool reset();
    // Removes the clients whose stream has ended now, rather than on the next reaper pass.
    void removeEnded();
    // Reports the faults fired so far (faultFired) at once, rather than on the next turn of the
    // event loop, so that what a caller reads next includes them.
    Q_INVOKABLE void takeFaultEvents();
    // Tells of the streams' progress (streamsProgressed) now.
    Q_INVOKABLE void takeProgress();

public slots:
    // The period for every client from its next line on, and for those accepted later. The
    // caller keeps it within Datarate's range.
    void setdatarate(int r);
    // Pauses (true) or resumes every client, and those accepted later.
    void on_pause(bool p);
    // Every 100 ms: removes the clients whose thread has ended, and retries accepting while it
    // is paused for want of descriptors.
    void on_timer();
    // 10 ms after each accept, and again while notices are owed: the log's notices in their
    // order. A stream's opened notice goes once it has started (its first line, which waits for
    // a pause to end), or once it has ended without; a closed notice goes when the streams are
    // not paused, so that a client that leaves during a pause is logged after it.
    void notifygui();

signals:
    void newConnect(quint16 port);
    void portClosed(quint16 port);
    // The number of clients not yet removed has changed to `count`.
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
    // Faults fired faster than they could be told: `count` of them are told of by number only.
    void faultEventsLost(quint64 count);
    // The server has been reset (reset()).
    void wasReset();
    // A stream has written everything due up to the time its clock has reached, or has ended;
    // one signal may stand for several.
    void streamsProgressed();

protected:
    // Creates the client for an accepted descriptor, which it then owns; tests override it.
    virtual std::unique_ptr<ClientSocket> createClient(qintptr socket, ClientSocket::Setup setup);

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
    // How often a notice waiting for its stream to start looks again.
    static constexpr int noticeMs = 10;

    // One notice owed to the log.
    struct Notice {
        const ClientSocket* client; // for an opened notice whose stream still runs
        quint16 port;
        bool opened;
    };

    bool startListening(quint16 port);
    void stopListening();
    // Accepts up to acceptBatch waiting connections; true when more may wait.
    bool acceptWaiting();
    void stopAcceptingForNow();
    void startClient(qintptr socket);
    ClientSocket::Setup setupFor(qintptr socket);
    void remove(ClientSocket& client);
    void owe(const Notice& notice);
    // From a stream's thread: posts one call of takeProgress() unless one is on its way.
    void streamProgressed();
    // The event loop is about to end: the live connections end with the program.
    void endAllForQuit();

    // The server's own start value, kept on purpose: the core hands over its own (100 ms or
    // --interval) before any client can be accepted.
    int datarate = 20;
    bool paused = false;
    ConnectionTable table;
    std::deque<Notice> notices; // owed to the log, in their order
    QTimer timer;
    QTimer noticeTimer;
    std::unique_ptr<Acceptor> acceptor;
    DescriptorReserve reserve; // held while accepting, handed over while accepting is paused
    const StreamSettings settings;
    const QHostAddress address;
    std::unique_ptr<SampleGenerator> generator; // the walks' generator while they share one
    std::unique_ptr<VirtualClock> sharedClock;  // null on the real clock
    qint64 replayOriginUs = 0;                  // where a broadcast replay's timeline begins
    std::unique_ptr<PeerWatch> peerWatch;
    std::atomic<bool> progressPosted{false};
    quint16 listenPort = 0; // 0 until it could listen
    quint16 askedPort = 0;  // as given, for the message when it cannot listen
    QString bindError;      // why it could not listen, as the system says

    quint64 accepted = 0; // connections accepted so far: the last one's number
    FaultRegistry faultRegistry;
    FaultEventQueue faultEvents;
};

#include "SimpleServer.h"

#include "ClientSocket.h"
#include "NativeSocket.h"
#include "ProgramLog.h"
#include "SampleGenerator.h"
#include "VirtualClock.h"
#include "VirtualStreamClock.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>

#include <algorithm>

SimpleServer::SimpleServer(QObject* parent, quint16 port, const StreamSettings& settings)
    : QTcpServer(parent), settings(settings), faultevents([this] {
          // From a client thread: the events are taken on this object's thread. By name, so
          // that the call is made up inside Qt, whose locks hand it over: a functor would be
          // made here and read there, through a lock the thread checker cannot see.
          QMetaObject::invokeMethod(this, "takeFaultEvents", Qt::QueuedConnection);
      }) {
    if (!settings.ownWalks)
        generator = std::make_unique<SampleGenerator>(settings.seed);
    if (settings.virtualStartMs)
        virtualclock = std::make_unique<VirtualClock>(*settings.virtualStartMs);
    setListenBacklogSize(listenBacklog);
    if (!startListening(port))
        return;
    connect(&timer, &QTimer::timeout, this, &SimpleServer::on_timer);
    timer.start(100);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SimpleServer::endAllForQuit);
}

SimpleServer::~SimpleServer() {
    timer.stop();
    stopListening();
    // End the client threads before the process tears down what they use; all are asked
    // first, so that their connections end in order at the same time. No notices: the window
    // is going away.
    for (const auto& client : clients)
        client->requestStop();
    for (const auto& client : clients)
        client->wait();
}

QString SimpleServer::bindFailureMessage(quint16 port) {
    return QStringLiteral("Failed to bind to port %1").arg(port);
}

const char* SimpleServer::reasonName(EndReason reason) {
    switch (reason) {
    case EndReason::Peer:
        return "peer";
    case EndReason::Fault:
        return "fault";
    case EndReason::Quit:
        return "quit";
    }
    return "";
}

bool SimpleServer::startListening(quint16 port) {
    if (!listen(QHostAddress::AnyIPv4, port))
        return false;
    listenport = QTcpServer::serverPort();
    pauseAccepting(); // the base class's own accepting; acceptWaiting() does it instead
    reserve.take();
    acceptNotifier = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(acceptNotifier, &QSocketNotifier::activated, this, &SimpleServer::acceptWaiting);
    return true;
}

void SimpleServer::stopListening() {
    delete acceptNotifier; // before the listener it watches is closed
    acceptNotifier = nullptr;
    close();
    reserve.release();
}

bool SimpleServer::setListening(bool on) {
    if (on == isListening())
        return true;
    if (on && !startListening(listenport))
        return false;
    if (!on)
        stopListening();
    emit listeningChanged(on);
    return true;
}

std::unique_ptr<ClientSocket> SimpleServer::createClient(qintptr socket) {
    // On the virtual clock each stream has a view of its own, starting at the clock's time.
    return std::make_unique<ClientSocket>(
        socket, datarate,
        virtualclock ? std::make_unique<VirtualStreamClock>(*virtualclock) : nullptr,
        generator ? nullptr : std::make_unique<SampleGenerator>(settings.seed),
        SystemStreamClock::shared(), generator ? *generator : SampleGenerator::shared());
}

void SimpleServer::acceptPending() {
    while (acceptNotifier && acceptNotifier->isEnabled() && acceptWaiting()) {
    }
}

qint64 SimpleServer::advanceClock(qint64 ms) {
    Q_ASSERT(virtualclock);
    const qint64 now = virtualclock->advance(ms);
    emit clockAdvanced(now);
    return now;
}

bool SimpleServer::acceptWaiting() {
    // A burst of clients is taken in one go, up to a bound; the rest on the next turn of the
    // event loop.
    for (int i = 0; i < acceptBatch; ++i) {
        qintptr socket = NativeSocket::invalid;
        switch (NativeSocket::accept(socketDescriptor(), socket)) {
        case NativeSocket::Accept::Accepted:
            startClient(socket);
            continue;
        case NativeSocket::Accept::Dropped: // others may wait behind it
            continue;
        case NativeSocket::Accept::NoneWaiting:
            break;
        case NativeSocket::Accept::Exhausted:
            stopAcceptingForNow();
            return false;
        }
        // None waiting. The last one accepted may have taken the last descriptor beyond the
        // reserve.
        if (!reserve.spareBeyondReserve())
            stopAcceptingForNow();
        return false;
    }
    if (!reserve.spareBeyondReserve())
        stopAcceptingForNow();
    return true;
}

void SimpleServer::stopAcceptingForNow() {
    // Retrying at once would fail the same way and spin: the reaper pass retries every 100 ms
    // instead, when descriptors may be free again. Meanwhile the reserve is free for the rest
    // of the process; it goes first, since until then no descriptor may be free.
    reserve.release();
    acceptNotifier->setEnabled(false);
    emit acceptingPaused();
}

quint64 SimpleServer::linesSent() const {
    quint64 sum = reapedLines;
    for (const auto& client : clients)
        sum += client->linesSent();
    return sum;
}

void SimpleServer::startClient(qintptr socket) {
    // The port is learnt here for the fault targets and the watchers; the log's opened notice
    // still waits until the stream has started.
    const quint16 port = NativeSocket::peerPort(socket);
    std::unique_ptr<ClientSocket> client = createClient(socket);
    client->setPaused(paused);
    client->setDatarate(datarate);
    ConnectionFaults& faults = client->faults();
    faults.identify(++accepted, port, settings.seed, &faultevents);
    // Before the thread starts, so that they act from its first line.
    for (std::shared_ptr<LineFault>& fault : faultregistry.forNewConnection())
        faults.aim(std::move(fault));
    if (!client->start()) {
        // Nobody would ever serve this connection: the client closes it as it goes.
        qCWarning(lcProgram, "Could not start a thread for a new client; connection dropped");
        return;
    }
    pending.enqueue(client.get());
    clients.push_back(std::move(client));
    QTimer::singleShot(10, this, &SimpleServer::notifygui);
    emit connectionOpened(port, accepted);
    emit clientsChanged(int(clients.size()));
}

int SimpleServer::armFault(const FaultRequest& request, QByteArray& error) {
    ClientSocket* target = nullptr;
    if (request.target == FaultRequest::Target::Port) {
        for (const auto& client : clients)
            if (client->faults().clientPort() == request.targetValue)
                target = client.get();
        // A connection that has ended takes the fault, which simply never fires.
        const bool endedThere =
            std::any_of(ended.begin(), ended.end(),
                        [&](const ClientSummary& c) { return c.port == request.targetValue; });
        if (!target && !endedThere) {
            error = "no client on port " + QByteArray::number(request.targetValue) +
                    "; clients lists the connected ones";
            return 0;
        }
    }
    const std::shared_ptr<LineFault> fault = faultregistry.arm(request);
    if (!fault) {
        error = "at most " + QByteArray::number(FaultRegistry::maxArmed) +
                " faults can be armed at once; clear ID|all first";
        return 0;
    }
    if (target)
        target->faults().aim(fault);
    if (request.target == FaultRequest::Target::All)
        for (const auto& client : clients)
            client->faults().aim(fault);
    return fault->id();
}

int SimpleServer::clearFaults(std::optional<int> id) {
    const int cleared = faultregistry.clear(id);
    // A stall ends at once: its stream looks again.
    if (cleared > 0)
        for (const auto& client : clients)
            client->wake();
    return cleared;
}

QList<quint16> SimpleServer::clientPorts() const {
    QList<quint16> ports;
    for (const auto& client : clients)
        ports << client->faults().clientPort();
    return ports;
}

SimpleServer::ClientSummary SimpleServer::summarize(const ClientSocket& client) const {
    const ConnectionFaults& faults = client.faults();
    ClientSummary summary;
    summary.number = faults.connection();
    summary.port = faults.clientPort();
    summary.lines = client.linesSent();
    summary.bytes = client.bytesSent();
    summary.fired = faults.firedCount();
    summary.lastKind = faults.lastKind();
    summary.lastLine = faults.lastLine();
    summary.state = !client.isSocketOpen() ? ClientSummary::State::Closed
                    : faults.isStalled()   ? ClientSummary::State::Stalled
                                           : ClientSummary::State::Streaming;
    return summary;
}

std::optional<SimpleServer::ClientSummary> SimpleServer::clientSummary(quint16 port) const {
    for (const auto& client : clients)
        if (client->faults().clientPort() == port)
            return summarize(*client);
    for (const ClientSummary& summary : ended)
        if (summary.port == port)
            return summary;
    return std::nullopt;
}

void SimpleServer::remember(const ClientSummary& summary) {
    ended.push_front(summary);
    ended.back().state = ClientSummary::State::Closed;
    if (int(ended.size()) > endedRemembered)
        ended.pop_back();
}

void SimpleServer::takeFaultEvents() {
    for (const FaultEvent& event : faultevents.takeAll())
        emit faultFired(event);
}

void SimpleServer::endAllForQuit() {
    takeFaultEvents();
    for (const auto& client : clients)
        emit connectionEnded(client->faults().clientPort(), client->faults().connection(),
                             EndReason::Quit);
}

void SimpleServer::setdatarate(int r) {
    datarate = r;
    for (const auto& client : clients)
        client->setDatarate(datarate);
}

void SimpleServer::on_pause(bool p) {
    paused = p;
    for (const auto& client : clients)
        client->setPaused(paused);
}

void SimpleServer::on_timer() {
    const size_t before = clients.size();
    for (auto it = clients.begin(); it != clients.end();) {
        ClientSocket* client = it->get();
        if (client->isSocketOpen() || client->isRunning()) {
            ++it;
            continue;
        }
        emit portClosed(client->peerPort());
        // What fired on it is told before its end.
        takeFaultEvents();
        const ClientSummary summary = summarize(*client);
        remember(summary);
        emit connectionEnded(summary.port, summary.number,
                             client->faults().endedByFault() ? EndReason::Fault : EndReason::Peer);
        // A client that ended before its port was known still waits for its opened notice;
        // it must leave that queue so that no one looks at it again.
        pending.removeOne(client);
        reapedLines += client->linesSent();
        it = clients.erase(it);
    }
    if (clients.size() != before)
        emit clientsChanged(int(clients.size()));
    if (acceptNotifier && !acceptNotifier->isEnabled()) {
        // Descriptors may be free again (not least those just reaped): accept anew once the
        // reserve is back and one is left beyond it.
        if (reserve.take() && reserve.spareBeyondReserve()) {
            acceptNotifier->setEnabled(true);
            emit acceptingResumed();
        } else {
            reserve.release();
        }
    }
}

void SimpleServer::notifygui() {
    if (pending.isEmpty())
        return;
    if (const quint16 port = pending.head()->peerPort()) {
        emit newConnect(port);
        pending.dequeue();
    }
    if (!pending.isEmpty())
        QTimer::singleShot(10, this, &SimpleServer::notifygui);
}

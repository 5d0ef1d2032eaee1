#include "SimpleServer.h"

#include "Acceptor.h"
#include "ClientSocket.h"
#include "NativeSocket.h"
#include "PeerWatch.h"
#include "ProgramLog.h"
#include "ReplayLineSource.h"
#include "SampleGenerator.h"
#include "SystemStreamClock.h"
#include "VirtualClock.h"
#include "VirtualStreamClock.h"
#include "WalkLineSource.h"

#include <QCoreApplication>

#include <algorithm>

SimpleServer::SimpleServer(QObject* parent, quint16 port, const StreamSettings& settings,
                           const QHostAddress& address)
    : QTcpServer(parent), settings(settings), address(address),
      peerWatch(std::make_unique<PeerWatch>()), askedPort(port), faultEvents([this] {
          // From a client thread: the events are taken on this object's thread. By name, so
          // that the call is made up inside Qt, whose locks hand it over: a functor would be
          // made here and read there, through a lock the thread checker cannot see.
          QMetaObject::invokeMethod(this, "takeFaultEvents", Qt::QueuedConnection);
      }) {
    if (!settings.ownWalks)
        generator = std::make_unique<SampleGenerator>(settings.seed);
    if (settings.virtualStartMs)
        sharedClock = std::make_unique<VirtualClock>(*settings.virtualStartMs);
    // A broadcast replay's one timeline runs from here, on the streams' clock.
    replayOriginUs =
        sharedClock ? sharedClock->nowMs() * 1000 : SystemStreamClock::shared().wallUs();
    setListenBacklogSize(listenBacklog);
    noticeTimer.setSingleShot(true);
    connect(&noticeTimer, &QTimer::timeout, this, &SimpleServer::notifygui);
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
    for (const auto& client : table.live())
        client->requestStop();
    for (const auto& client : table.live())
        client->wait();
}

QString SimpleServer::bindFailureMessage(quint16 port) {
    return QStringLiteral("Failed to bind to port %1").arg(port);
}

QString SimpleServer::bindFailureMessage() const {
    if (address == QHostAddress::Any)
        return bindFailureMessage(askedPort);
    return QStringLiteral("Failed to bind to %1 port %2: %3")
        .arg(address.toString())
        .arg(askedPort)
        .arg(bindError);
}

const char* SimpleServer::reasonName(EndReason reason) {
    switch (reason) {
    case EndReason::Peer:
        return "peer";
    case EndReason::Fault:
        return "fault";
    case EndReason::Quit:
        return "quit";
    case EndReason::End:
        return "end";
    }
    return "";
}

bool SimpleServer::startListening(quint16 port) {
    if (!listen(address, port)) {
        bindError = errorString();
        return false;
    }
    listenPort = QTcpServer::serverPort();
    pauseAccepting(); // the base class's own accepting; the acceptor does it instead
    reserve.take();
    acceptor = std::make_unique<Acceptor>(socketDescriptor(), acceptBatch,
                                          [this](qintptr socket) { startClient(socket); });
    // What is accepted in a turn of the event loop may take the last descriptor beyond the
    // reserve: the server looks after each turn.
    connect(acceptor.get(), &Acceptor::turnDone, this, [this] {
        if (!reserve.spareBeyondReserve())
            stopAcceptingForNow();
    });
    connect(acceptor.get(), &Acceptor::exhausted, this, &SimpleServer::stopAcceptingForNow);
    return true;
}

void SimpleServer::stopListening() {
    acceptor.reset(); // before the listener it watches is closed
    close();
    reserve.release();
}

bool SimpleServer::setListening(bool on) {
    if (on == isListening())
        return true;
    if (on && !startListening(listenPort))
        return false;
    if (!on)
        stopListening();
    emit listeningChanged(on);
    return true;
}

ClientSocket::Setup SimpleServer::setupFor(qintptr socket) {
    ClientSocket::Setup setup;
    setup.id = {++accepted, NativeSocket::peerPort(socket), NativeSocket::peerAddress(socket)};
    setup.datarate = datarate;
    if (settings.replay)
        setup.source =
            std::make_unique<ReplayLineSource>(settings.replay, replayOriginUs, datarate,
                                               QStringLiteral("client port %1").arg(setup.id.port));
    else if (generator)
        setup.source = std::make_unique<WalkLineSource>(*generator);
    else
        setup.source =
            std::make_unique<WalkLineSource>(std::make_unique<SampleGenerator>(settings.seed));
    if (sharedClock) {
        // On the virtual clock each stream has a view of its own, starting at the clock's time,
        // and keeps every line for a reader that is behind.
        setup.clock = std::make_unique<VirtualStreamClock>(*sharedClock);
        setup.delivery = Outbox::Policy::WaitForReader;
    }
    setup.faultSeed = settings.seed;
    setup.faultEvents = &faultEvents;
    setup.peerWatch = peerWatch.get();
    setup.progressed = [this] { streamProgressed(); };
    return setup;
}

std::unique_ptr<ClientSocket> SimpleServer::createClient(qintptr socket,
                                                         ClientSocket::Setup setup) {
    return std::make_unique<ClientSocket>(socket, std::move(setup));
}

void SimpleServer::acceptPending() {
    while (acceptor && acceptor->isEnabled() && acceptWaiting()) {
    }
}

bool SimpleServer::acceptWaiting() {
    return acceptor->acceptWaiting() == Acceptor::Outcome::MoreMayWait && acceptor->isEnabled();
}

qint64 SimpleServer::advanceClock(qint64 ms) {
    Q_ASSERT(sharedClock);
    const qint64 now = sharedClock->advance(ms);
    emit clockAdvanced(now);
    return now;
}

void SimpleServer::stopAcceptingForNow() {
    // Retrying at once would fail the same way and spin: the reaper pass retries every 100 ms
    // instead, when descriptors may be free again. Meanwhile the reserve is free for the rest
    // of the process; it goes first, since until then no descriptor may be free.
    reserve.release();
    acceptor->setEnabled(false);
    emit acceptingPaused();
}

quint64 SimpleServer::linesSent() const {
    quint64 sum = table.removedLines();
    for (const auto& client : table.live())
        sum += client->linesSent();
    return sum;
}

void SimpleServer::startClient(qintptr socket) {
    std::unique_ptr<ClientSocket> client = createClient(socket, setupFor(socket));
    client->setPaused(paused);
    client->setDatarate(datarate);
    // Before the thread starts, so that they act from its first line.
    faultRegistry.aimAtNew(*client);
    if (!client->start()) {
        // Nobody would ever serve this connection: the client closes it as it goes.
        qCWarning(lcProgram, "Could not start a thread for a new client; connection dropped");
        return;
    }
    const ConnectionId id = client->identity();
    owe({client.get(), id.port, true});
    table.add(std::move(client));
    emit connectionOpened(id.port, id.number);
    emit clientsChanged(int(table.live().size()));
}

int SimpleServer::clearFaults(std::optional<int> id) {
    const int cleared = faultRegistry.clear(id);
    // A stall ends at once: its stream looks again.
    if (cleared > 0)
        for (const auto& client : table.live())
            client->wake();
    return cleared;
}

void SimpleServer::takeFaultEvents() {
    quint64 lost = 0;
    for (const FaultEvent& event : faultEvents.takeAll(lost))
        emit faultFired(event);
    if (lost > 0)
        emit faultEventsLost(lost);
}

void SimpleServer::streamProgressed() {
    // Many streams may settle at once: one call on its way is enough, and it reads them all.
    if (!progressPosted.exchange(true))
        QMetaObject::invokeMethod(this, "takeProgress", Qt::QueuedConnection);
}

void SimpleServer::takeProgress() {
    progressPosted.store(false);
    emit streamsProgressed();
}

void SimpleServer::endAllForQuit() {
    takeFaultEvents();
    for (const auto& client : table.live())
        emit connectionEnded(client->identity().port, client->identity().number, EndReason::Quit);
}

void SimpleServer::setdatarate(int r) {
    datarate = r;
    for (const auto& client : table.live())
        client->setDatarate(datarate);
}

void SimpleServer::on_pause(bool p) {
    paused = p;
    for (const auto& client : table.live())
        client->setPaused(paused);
    if (!paused)
        notifygui(); // what waited for the pause to end
}

void SimpleServer::removeEnded() {
    std::vector<ClientSocket*> done;
    for (const auto& client : table.live())
        if (!client->isSocketOpen() && !client->isRunning())
            done.push_back(client.get());
    for (ClientSocket* client : done)
        remove(*client);
    if (!done.empty())
        emit clientsChanged(int(table.live().size()));
}

bool SimpleServer::reset() {
    if (!table.live().empty())
        return false;
    // What fired before is told before the reset, and counted no more after it.
    takeFaultEvents();
    faultEvents.clearCount();
    faultRegistry.reset();
    table.forgetEnded();
    accepted = 0;
    if (generator)
        generator = std::make_unique<SampleGenerator>(settings.seed);
    // No stream holds the clock now: a new one at the start time is the clock of a fresh server.
    if (sharedClock)
        sharedClock = std::make_unique<VirtualClock>(*settings.virtualStartMs);
    emit wasReset();
    return true;
}

void SimpleServer::on_timer() {
    removeEnded();
    if (acceptor && !acceptor->isEnabled()) {
        // Descriptors may be free again (not least those just removed): accept anew once the
        // reserve is back and one is left beyond it.
        if (reserve.take() && reserve.spareBeyondReserve()) {
            acceptor->setEnabled(true);
            emit acceptingResumed();
        } else {
            reserve.release();
        }
    }
}

void SimpleServer::remove(ClientSocket& client) {
    // What fired on it is told before its end.
    takeFaultEvents();
    // Read while it is there: the table lets it go.
    const EndReason reason = client.faults().endedByFault() ? EndReason::Fault
                             : client.endedBySource()       ? EndReason::End
                                                            : EndReason::Peer;
    // Its opened notice, if still owed, no longer waits for the stream to start.
    for (Notice& notice : notices)
        if (notice.client == &client)
            notice.client = nullptr;
    const ConnectionTable::Summary summary = table.remove(client);
    owe({nullptr, summary.port, false});
    emit connectionEnded(summary.port, summary.number, reason);
}

void SimpleServer::owe(const Notice& notice) {
    notices.push_back(notice);
    notifygui();
}

void SimpleServer::notifygui() {
    while (!notices.empty()) {
        const Notice& notice = notices.front();
        const bool waits =
            notice.opened ? (notice.client ? !notice.client->hasStarted() : paused) : paused;
        if (waits)
            break;
        const Notice told = notice;
        notices.pop_front();
        if (told.opened)
            emit newConnect(told.port);
        else
            emit portClosed(told.port);
    }
    // A stream's start is looked for again shortly; the end of a pause calls this itself.
    if (!notices.empty() && notices.front().client && !noticeTimer.isActive())
        noticeTimer.start(noticeMs);
}

#include "SimpleServer.h"

#include "ClientSocket.h"
#include "NativeSocket.h"
#include "ProgramLog.h"
#include "SampleGenerator.h"
#include "VirtualClock.h"
#include "VirtualStreamClock.h"

#include <QHostAddress>
#include <QSocketNotifier>

SimpleServer::SimpleServer(QObject* parent, quint16 port, const StreamSettings& settings)
    : QTcpServer(parent), settings(settings) {
    if (!settings.ownWalks)
        generator = std::make_unique<SampleGenerator>(settings.seed);
    if (settings.virtualStartMs)
        virtualclock = std::make_unique<VirtualClock>(*settings.virtualStartMs);
    setListenBacklogSize(listenBacklog);
    if (!listen(QHostAddress::AnyIPv4, port))
        return;
    pauseAccepting(); // the base class's own accepting; acceptWaiting() does it instead
    reserve.take();
    acceptNotifier = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(acceptNotifier, &QSocketNotifier::activated, this, &SimpleServer::acceptWaiting);
    connect(&timer, &QTimer::timeout, this, &SimpleServer::on_timer);
    timer.start(100);
}

SimpleServer::~SimpleServer() {
    timer.stop();
    delete acceptNotifier; // before the listener it watches is closed
    acceptNotifier = nullptr;
    close();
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
    std::unique_ptr<ClientSocket> client = createClient(socket);
    client->setPaused(paused);
    client->setDatarate(datarate);
    if (!client->start()) {
        // Nobody would ever serve this connection: the client closes it as it goes.
        qCWarning(lcProgram, "Could not start a thread for a new client; connection dropped");
        return;
    }
    pending.enqueue(client.get());
    clients.push_back(std::move(client));
    QTimer::singleShot(10, this, &SimpleServer::notifygui);
    emit clientsChanged(int(clients.size()));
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

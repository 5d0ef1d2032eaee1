#include "SimpleServer.h"

#include "ClientSocket.h"
#include "StreamSocketDevice.h"

#include <QHostAddress>

#include <atomic>
#include <memory>

SimpleServer::SimpleServer(QObject* parent, quint16 port) : QTcpServer(parent) {
    setListenBacklogSize(1);
    if (!listen(QHostAddress::AnyIPv4, port))
        return;
    connect(this, &QTcpServer::acceptError, this, &SimpleServer::onAcceptError);
    connect(&timer, &QTimer::timeout, this, &SimpleServer::on_timer);
    timer.start(100);
}

SimpleServer::~SimpleServer() {
    timer.stop();
    close();
    // End the client threads before the process tears down what they use. No notices: the
    // window is going away.
    for (ClientSocket* client : std::as_const(clients))
        client->requestStop();
    for (ClientSocket* client : std::as_const(clients)) {
        client->wait();
        delete client;
    }
}

QString SimpleServer::bindFailureMessage(quint16 port) {
    return QStringLiteral("Failed to bind to port %1").arg(port);
}

quint64 SimpleServer::linesSent() const {
    quint64 sum = reapedLines;
    for (const ClientSocket* client : clients)
        sum += client->linesSent();
    return sum;
}

ClientSocket* SimpleServer::createClient(qintptr socket) {
    return new ClientSocket(socket, datarate);
}

void SimpleServer::incomingConnection(qintptr socket) {
    newConnection(socket);
}

void SimpleServer::newConnection(qintptr socket) {
    ClientSocket* client = createClient(socket);
    client->setPaused(paused);
    client->setDatarate(datarate);
    // Whether run() was reached. A thread that could not be created reports itself finished on
    // Windows, just like one that ran and has already ended; only the latter may stay.
    const auto began = std::make_shared<std::atomic<bool>>(false);
    connect(
        client, &QThread::started, client, [began] { began->store(true); }, Qt::DirectConnection);
    client->start();
    if (!client->isRunning() && !(client->isFinished() && began->load())) {
        // The thread could not be created: nobody will ever serve or close this connection.
        qWarning("Could not start a thread for a new client; connection dropped");
        delete client;
        StreamSocketDevice(socket).close();
        return;
    }
    pending.enqueue(client);
    clients.append(client);
    QTimer::singleShot(10, this, &SimpleServer::notifygui);
    emit clientsChanged(int(clients.size()));
}

void SimpleServer::setdatarate(int r) {
    datarate = static_cast<qint16>(r);
    for (ClientSocket* client : std::as_const(clients))
        client->setDatarate(datarate);
}

void SimpleServer::on_pause(bool p) {
    paused = p;
    for (ClientSocket* client : std::as_const(clients))
        client->setPaused(paused);
}

void SimpleServer::on_timer() {
    const qsizetype before = clients.size();
    for (auto it = clients.begin(); it != clients.end();) {
        ClientSocket* client = *it;
        if (client->sockopen.load() || client->isRunning()) {
            ++it;
            continue;
        }
        emit portClosed(client->peerport.load());
        // A client that ended before its port was known still waits for its opened notice;
        // it must leave that queue so that no one looks at it again.
        pending.removeOne(client);
        reapedLines += client->linesSent();
        delete client;
        it = clients.erase(it);
    }
    if (clients.size() != before)
        emit clientsChanged(int(clients.size()));
    if (acceptPausedByError) {
        // Descriptors may be free again (not least those just reaped): try accepting anew.
        acceptPausedByError = false;
        resumeAccepting();
    }
}

void SimpleServer::notifygui() {
    if (pending.isEmpty())
        return;
    if (const quint16 port = pending.head()->peerport.load()) {
        emit newConnect(port);
        pending.dequeue();
    }
    if (!pending.isEmpty())
        QTimer::singleShot(10, this, &SimpleServer::notifygui);
}

void SimpleServer::onAcceptError(QAbstractSocket::SocketError) {
    // The listener has stopped accepting (descriptors exhausted, for example). Retrying at once
    // would fail the same way and spin; the reaper pass retries every 100 ms instead.
    acceptPausedByError = true;
}

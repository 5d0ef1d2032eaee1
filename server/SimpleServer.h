#pragma once

#include <QList>
#include <QQueue>
#include <QTcpServer>
#include <QTimer>

class ClientSocket;

// Listens for clients, runs one ClientSocket thread per connection, hands every client the
// operator's period and pause setting, and reports each client's port when its stream has
// started (newConnect) and when it has been removed (portClosed).
class SimpleServer : public QTcpServer {
    Q_OBJECT

public:
    static constexpr quint16 defaultPort = 4242;

    // Listens at once. If the port cannot be bound, warns and ends the process with status 1.
    // `port` other than the default is for tests only (0 picks a free port).
    explicit SimpleServer(QObject* parent, quint16 port = defaultPort);
    ~SimpleServer() override;

    int currentDatarate() const { return datarate; }
    bool isPaused() const { return paused; }
    const QList<ClientSocket*>& liveClients() const { return clients; }
    const QQueue<ClientSocket*>& pendingClients() const { return pending; }

public slots:
    void setdatarate(int r);
    void on_pause(bool p);
    void on_timer();  // reaper pass
    void notifygui(); // notice pass

signals:
    void newConnect(quint16 port);
    void portClosed(quint16 port);

protected:
    void incomingConnection(qintptr socket) override;
    // Creates the client for an accepted descriptor; tests override it.
    virtual ClientSocket* createClient(qintptr socket);

private:
    void newConnection(qintptr socket);
    void onAcceptError(QAbstractSocket::SocketError error);

    qint16 datarate = 20;
    bool paused = false;
    QList<ClientSocket*> clients;  // every client not yet reaped, in accept order
    QQueue<ClientSocket*> pending; // clients whose opened notice is still owed
    QTimer timer;
    bool acceptPausedByError = false;
};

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
    // The send periods an operator may choose, in ms.
    static constexpr int minDatarate = 1;
    static constexpr int maxDatarate = 20000;

    // Listens at once on `port` (0 picks a free one). Whether that worked, isListening() tells;
    // if not, the caller reports bindFailureMessage() and ends the process.
    explicit SimpleServer(QObject* parent, quint16 port = defaultPort);
    ~SimpleServer() override;

    static QString bindFailureMessage(quint16 port);

    int currentDatarate() const { return datarate; }
    bool isPaused() const { return paused; }
    // Lines taken whole by client connections since the server started, ended ones included.
    quint64 linesSent() const;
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
    // The number of clients not yet reaped has changed to `count`.
    void clientsChanged(int count);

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
    quint64 reapedLines = 0; // lines sent by clients already reaped
    bool acceptPausedByError = false;
};

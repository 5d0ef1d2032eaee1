#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpSocket>

#include <functional>

// A client of the control channel on 127.0.0.1, for a server in this process or in another. It
// runs this thread's event loop while it waits, so that a server in this process answers too.
class ControlClient {
public:
    explicit ControlClient(quint16 port);

    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    // Sends `bytes` as they stand, at once.
    void send(const QByteArray& bytes);
    // The next `count` answer lines, without their line ends; fewer if they do not come.
    QList<QByteArray> answers(int count, int timeoutMs = 10000);
    // One line in, its answer out.
    QByteArray ask(const QByteArray& line, int timeoutMs = 10000);
    // The number after `key=` in the answer to "status"; -1 if there is none.
    qint64 status(const char* key);
    // True when the answer `status` has every key=value of `expected`, whatever else it has:
    // tests check the keys they are about, so that a key added later changes none of them.
    static bool statusHas(const QByteArray& status, const QByteArrayList& expected);
    // True once the server has closed the connection.
    bool closedByServer(int timeoutMs = 5000);

    // Runs the event loop until `pred` holds, and deletes what was left for deletion. Unlike
    // QTest::qWaitFor it does not sleep between rounds, so that traffic through small buffers
    // between a client and a server in the same thread flows at full speed.
    static bool busyWaitFor(const std::function<bool()>& pred, int timeoutMs = 5000);

private:
    QTcpSocket socket;
    QByteArray received; // read, not yet taken as an answer
};

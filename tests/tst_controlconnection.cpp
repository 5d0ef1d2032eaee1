// One control connection with an executor of the test's own: the order of answers when one
// comes later, and lines the client did not ask for.
#include "ControlClient.h"
#include "ControlConnection.h"

#include <QPointer>
#include <QTcpServer>
#include <QTest>

#include <optional>

namespace {

// A listener that makes a ControlConnection of each client. Commands starting with "later" are
// held until the test answers them; every other command is answered at once.
struct Fixture {
    Fixture() {
        listener.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&listener, &QTcpServer::newConnection, &listener, [this] {
            while (QTcpSocket* socket = listener.nextPendingConnection())
                connection = new ControlConnection(
                    socket,
                    [this](const QByteArray& line, const ControlConnection::Reply& reply) {
                        executed << line;
                        if (line.startsWith("later"))
                            held = reply;
                        else
                            reply.send("ok " + line);
                    },
                    &listener);
        });
    }
    quint16 port() const { return listener.serverPort(); }

    QTcpServer listener;
    QPointer<ControlConnection> connection;
    QList<QByteArray> executed;
    std::optional<ControlConnection::Reply> held;
};

} // namespace

class TestControlConnection : public QObject {
    Q_OBJECT

private slots:
    void laterAnswerHoldsTheNextCommandBack();
    void unsolicitedLinesGoOutBetweenAnswers();
    void answerAfterTheClientLeftIsDropped();
};

void TestControlConnection::laterAnswerHoldsTheNextCommandBack() {
    Fixture f;
    ControlClient client(f.port());
    client.send("later 1\nnext\n");
    QVERIFY(ControlClient::busyWaitFor([&] { return f.held.has_value(); }));
    // The next command waits for the answer, and nothing is answered meanwhile.
    QCOMPARE(client.answers(1, 300), QList<QByteArray>{});
    QCOMPARE(f.executed, QList<QByteArray>{"later 1"});

    f.held->send("ok done");
    f.held->send("ok twice"); // a reply answers once
    QCOMPARE(client.answers(2), QList<QByteArray>({"ok done", "ok next"}));
    QCOMPARE(f.executed, QList<QByteArray>({"later 1", "next"}));
    QCOMPARE(client.answers(1, 300), QList<QByteArray>{});
}

void TestControlConnection::unsolicitedLinesGoOutBetweenAnswers() {
    Fixture f;
    ControlClient client(f.port());
    QCOMPARE(client.ask("first"), QByteArray("ok first"));
    f.connection->writeUnsolicited("> something happened");
    client.send("later\n");
    QVERIFY(ControlClient::busyWaitFor([&] { return f.held.has_value(); }));
    f.connection->writeUnsolicited("> and more");
    f.held->send("ok");
    QCOMPARE(client.answers(3), QList<QByteArray>({"> something happened", "> and more", "ok"}));
}

void TestControlConnection::answerAfterTheClientLeftIsDropped() {
    Fixture f;
    {
        ControlClient client(f.port());
        client.send("later\n");
        QVERIFY(ControlClient::busyWaitFor([&] { return f.held.has_value(); }));
    }
    QVERIFY(ControlClient::busyWaitFor([&] { return f.connection.isNull(); }));
    f.held->send("ok"); // nobody to answer: nothing happens
}

QTEST_GUILESS_MAIN(TestControlConnection)
#include "tst_controlconnection.moc"

// One control connection with an executor of the test's own: the order of answers when one
// comes later, and lines the client did not ask for.
#include "ControlClient.h"
#include "ControlConnection.h"
#include "ControlConnectionLimit.h"
#include "RawSocket.h"

#include <QPointer>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <optional>

namespace {

// A listener that hands each accepted connection over as a descriptor, as the program's own
// does.
class Listener : public QTcpServer {
public:
    std::function<void(qintptr)> accepted;

protected:
    void incomingConnection(qintptr descriptor) override { accepted(descriptor); }
};

// A listener that makes a ControlConnection of each client. Commands starting with "later" are
// held until the test answers them; every other command is answered at once.
struct Fixture {
    Fixture() {
        listener.listen(QHostAddress::LocalHost, 0);
        listener.accepted = [this](qintptr descriptor) {
            connection = new ControlConnection(
                descriptor,
                [this](const QByteArray& line, const ControlConnection::Reply& reply) {
                    executed << line;
                    if (line.startsWith("later"))
                        held = reply;
                    else
                        reply.send("ok " + line);
                },
                &listener);
        };
    }
    quint16 port() const { return listener.serverPort(); }

    Listener listener;
    QPointer<ControlConnection> connection;
    QList<QByteArray> executed;
    std::optional<ControlConnection::Reply> held;
};

// The same listener with a limit of three connections, each answered as above; every reply
// held back is kept.
struct LimitFixture {
    static constexpr int max = 3;
    LimitFixture() : limit(max) {
        listener.listen(QHostAddress::LocalHost, 0);
        listener.accepted = [this](qintptr descriptor) {
            limit.admit(new ControlConnection(
                descriptor,
                [this](const QByteArray& line, const ControlConnection::Reply& reply) {
                    if (line.startsWith("later"))
                        held << reply;
                    else
                        reply.send("ok " + line);
                },
                &listener));
        };
    }
    quint16 port() const { return listener.serverPort(); }

    Listener listener;
    ControlConnectionLimit limit;
    QList<ControlConnection::Reply> held;
};

} // namespace

class TestControlConnection : public QObject {
    Q_OBJECT

private slots:
    void laterAnswerHoldsTheNextCommandBack();
    void unsolicitedLinesGoOutBetweenAnswers();
    void laterAnswerReachesAClientThatEndedItsSide();
    void answerAfterTheClientLeftIsDropped();
    void atTheLimitTheOneIdleLongestMakesRoom();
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

// A client that has sent its last command and ended its side still gets the answer when it
// comes; then the connection ends.
void TestControlConnection::laterAnswerReachesAClientThatEndedItsSide() {
    Fixture f;
    const RawSocket client = RawSocket::connectLoopback(f.port());
    client.send("later", 5); // no line end: the end of the input ends the line
    client.shutdownSending();
    QVERIFY(ControlClient::busyWaitFor([&] { return f.held.has_value(); }));
    QCOMPARE(f.executed, QList<QByteArray>{"later"});
    QTest::qWait(100);
    QVERIFY(!f.connection.isNull());

    f.held->send("ok done");
    QByteArray got;
    QVERIFY(ControlClient::busyWaitFor([&] {
        char buffer[256];
        qint64 n;
        while ((n = client.receive(buffer, sizeof buffer)) > 0)
            got.append(buffer, n);
        return n == 0; // the end of the stream
    }));
    QCOMPARE(got, QByteArray("ok done\n"));
    QVERIFY(ControlClient::busyWaitFor([&] { return f.connection.isNull(); }));
}

// A client that reset its connection: the answer goes nowhere, and the connection ends (at once
// where the system reports the reset to the reader, as Linux does; at the latest when the answer
// meets it).
void TestControlConnection::answerAfterTheClientLeftIsDropped() {
    Fixture f;
    RawSocket client = RawSocket::connectLoopback(f.port());
    client.send("later\n", 6);
    QVERIFY(ControlClient::busyWaitFor([&] { return f.held.has_value(); }));
    client.reset();
#ifndef Q_OS_WIN
    QVERIFY(ControlClient::busyWaitFor([&] { return f.connection.isNull(); }));
#endif
    f.held->send("ok");
    QVERIFY(ControlClient::busyWaitFor([&] { return f.connection.isNull(); }));
}

// Idle: the longest since its last command, or since it connected if it sent none; a connection
// whose command is still being answered is busy and goes only when every one is.
void TestControlConnection::atTheLimitTheOneIdleLongestMakesRoom() {
    LimitFixture f;
    const QByteArray idle = ControlConnectionLimit::evictionAnswer(LimitFixture::max, false);
    const QByteArray busy = ControlConnectionLimit::evictionAnswer(LimitFixture::max, true);
    QVERIFY(idle.startsWith("error: ") && busy.startsWith("error: ") && idle != busy);

    ControlClient a(f.port()), b(f.port()), c(f.port());
    QCOMPARE(a.ask("one"), QByteArray("ok one"));
    b.send("later\n"); // busy from now on
    QVERIFY(ControlClient::busyWaitFor([&] { return f.held.size() == 1; }));
    QCOMPARE(c.ask("two"), QByteArray("ok two"));
    QCOMPARE(a.ask("three"), QByteArray("ok three"));
    QCOMPARE(f.limit.size(), 3);

    // Idle longest: c (b is busy, a spoke last).
    ControlClient d(f.port());
    QCOMPARE(d.ask("four"), QByteArray("ok four"));
    QCOMPARE(c.answers(1), QList<QByteArray>{idle});
    QVERIFY(c.closedByServer());
    QCOMPARE(f.limit.size(), 3);

    // Every one busy: the one whose command came first goes, told so in place of its answer,
    // and the answer that comes later is dropped.
    a.send("later\n");
    d.send("later\n");
    QVERIFY(ControlClient::busyWaitFor([&] { return f.held.size() == 3; }));
    ControlClient e(f.port());
    QCOMPARE(e.ask("five"), QByteArray("ok five"));
    QCOMPARE(b.answers(1), QList<QByteArray>{busy});
    QVERIFY(b.closedByServer());
    f.held[0].send("ok late");
    f.held[1].send("ok a");
    QCOMPARE(a.answers(1), QList<QByteArray>{"ok a"});
    QCOMPARE(f.limit.size(), 3);
}

QTEST_GUILESS_MAIN(TestControlConnection)
#include "tst_controlconnection.moc"

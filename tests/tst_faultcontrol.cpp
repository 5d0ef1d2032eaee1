/*
 * Drives a server living in the test's own process over real control connections and checks the
 * answers, the events sent to watchers and the effect on stream clients. Each test function builds
 * a new Fixture, so fault ids and connection numbers start at 1 again. Commands and their answers
 * are exchanged through ControlClient, while TestClient stands for a reader of the stream. An
 * event is read off the watcher before the next question is asked on the same connection, or the
 * event would be taken for the answer.
 */
#include "ControlClient.h"
#include "ControlServer.h"
#include "FaultRegistry.h"
#include "RawSocket.h"
#include "ServerFixture.h"
#include "SimpleServer.h"
#include "TestClient.h"

#include <QTest>

#include <memory>

namespace {

// The window with its control channel, both on ports of the system's choosing.
struct Fixture {
    // control refers into base, so base must stay declared first: members are initialised in the
    // order of declaration, whatever the order written here.
    Fixture() : control(*base.core.control()), listening(base.listening) {}
    quint16 streamPort() const { return base.port(); }

    ServerFixture base;
    ControlServer& control;
    bool listening;
};

// The next line a watching control connection receives, which must be an event.
QByteArray nextEvent(ControlClient& watcher) {
    // With no line received, value(0) is empty and the result is the bare prefix, which equals no
    // expected event.
    const QByteArray line = watcher.answers(1).value(0);
    return line.startsWith('>') ? line : "not an event: " + line;
}

// Runs the event loop until a client connected from here has been accepted.
bool accepted(const Fixture& f, size_t clients) {
    return ControlClient::busyWaitFor(
        [&] { return f.base.server().liveClients().size() == clients; });
}

} // namespace

class TestFaultControl : public QObject {
    Q_OBJECT

private slots:
    void faultsAreArmedListedAndCleared();
    void badCommandsAreAnsweredAndChangeNothing_data();
    void badCommandsAreAnsweredAndChangeNothing();
    void armedAtMostAtOnce();
    void watchersSeeConnectionsOpenAndClose();
    void listenOffRefusesNewClientsWhileStreamsGoOn();
    void watchersAreToldTheStreamsEndWithTheProgram();
};

// No stream client connects, so the faults stay armed with fired=0 and only the bookkeeping is
// tested.
void TestFaultControl::faultsAreArmedListedAndCleared() {
    Fixture f;
    ControlClient control(f.control.serverPort());
    QCOMPARE(control.ask("faults"), QByteArray("ok faults=0"));
    QCOMPARE(control.ask("fault drop"), QByteArray("ok id=1"));
    // Extra spaces between words are accepted.
    QCOMPARE(control.ask("fault   cut after=10 on next 1"), QByteArray("ok id=2"));
    QCOMPARE(control.ask("fault delay 50 p=.5 jitter=10"), QByteArray("ok id=3"));
    // The list shows faults in one settled form, not as typed: p=.5 comes back as p=0.5, jitter
    // stands before p, and a fault without a target is shown with "on all".
    QCOMPARE(control.ask("faults"),
             QByteArray("ok faults=3; id=1 fired=0 fault=drop on all; id=2 fired=0 fault=cut "
                        "after=10 on next 1; id=3 fired=0 fault=delay 50 jitter=10 p=0.5 on all"));
    QVERIFY(ControlClient::statusHas(control.ask("status"), {"faults=3", "fired=0"}));

    // Clearing one id that is no longer armed is an error, while clear all with nothing armed
    // succeeds with a count of 0. After id 2 is gone, ids 1 and 3 remain, hence cleared=2.
    QCOMPARE(control.ask("clear 2"), QByteArray("ok cleared=1"));
    QVERIFY(control.ask("clear 2").startsWith("error: no armed fault with id 2"));
    QCOMPARE(control.ask("clear all"), QByteArray("ok cleared=2"));
    QCOMPARE(control.ask("clear all"), QByteArray("ok cleared=0"));
    QCOMPARE(control.ask("faults"), QByteArray("ok faults=0"));
    // Ids are never given twice.
    QCOMPARE(control.ask("fault reset on next 2"), QByteArray("ok id=4"));
    QVERIFY(ControlClient::statusHas(control.ask("status"), {"faults=1", "fired=0"}));
}

void TestFaultControl::badCommandsAreAnsweredAndChangeNothing_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("says"); // part of the answer
    QTest::newRow("fault without kind") << QByteArray("fault") << QByteArray("fault takes a kind");
    QTest::newRow("fault of no kind")
        << QByteArray("fault explode") << QByteArray("unknown fault kind \"explode\"");
    QTest::newRow("fault out of range")
        << QByteArray("fault garbage 0") << QByteArray("garbage takes a number of bytes");
    // The command is well formed; it fails because no client holds port 1.
    QTest::newRow("fault at no client")
        << QByteArray("fault drop on 1") << QByteArray("no client on port 1; clients lists");
    QTest::newRow("clear nothing") << QByteArray("clear") << QByteArray("clear takes a fault id");
    QTest::newRow("clear a word") << QByteArray("clear some") << QByteArray("or all");
    QTest::newRow("clear 0") << QByteArray("clear 0") << QByteArray("clear takes a fault id");
    QTest::newRow("clear unknown")
        << QByteArray("clear 99") << QByteArray("no armed fault with id 99");
    QTest::newRow("listen nothing") << QByteArray("listen") << QByteArray("off or on");
    QTest::newRow("listen a word") << QByteArray("listen maybe") << QByteArray("off or on");
    QTest::newRow("client nothing") << QByteArray("client") << QByteArray("1 to 65535");
    // 0 and 65536 are the values just outside the range of ports; port 1 below is within it and
    // gets the other answer, that no such client is known.
    QTest::newRow("client 0") << QByteArray("client 0") << QByteArray("1 to 65535");
    QTest::newRow("client 65536") << QByteArray("client 65536") << QByteArray("1 to 65535");
    QTest::newRow("client two") << QByteArray("client 5 6") << QByteArray("1 to 65535");
    QTest::newRow("client unknown") << QByteArray("client 1") << QByteArray("no client on port 1");
    QTest::newRow("faults with value") << QByteArray("faults all") << QByteArray("no value");
    QTest::newRow("clients with value") << QByteArray("clients 1") << QByteArray("no value");
    QTest::newRow("watch with value") << QByteArray("watch faults") << QByteArray("no value");
}

void TestFaultControl::badCommandsAreAnsweredAndChangeNothing() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, says);
    Fixture f;
    ControlClient control(f.control.serverPort());
    // After the error the test looks for side effects: no fault armed, the server still listening,
    // and the control connection still open for the next command.
    const QByteArray answer = control.ask(line);
    QVERIFY2(answer.startsWith("error: ") && answer.contains(says), answer.constData());
    QCOMPARE(control.ask("faults"), QByteArray("ok faults=0"));
    QVERIFY(f.base.server().isListening());
    QVERIFY(control.connected());
}

// Fills the registry to its limit, then shows that one cleared place is enough to arm again.
void TestFaultControl::armedAtMostAtOnce() {
    Fixture f;
    ControlClient control(f.control.serverPort());
    for (int i = 1; i <= FaultRegistry::maxArmed; ++i)
        QCOMPARE(control.ask("fault dup after=" + QByteArray::number(i)),
                 "ok id=" + QByteArray::number(i));
    // The 256 here and the 257 below are written out, so they have to change along with
    // FaultRegistry::maxArmed.
    QVERIFY(control.ask("fault drop").startsWith("error: at most 256 faults"));
    QCOMPARE(control.ask("clear 7"), QByteArray("ok cleared=1"));
    // The refused command used up no id and the freed 7 is not given again, so the id after 256 is
    // 257.
    QCOMPARE(control.ask("fault drop"), QByteArray("ok id=257"));
}

void TestFaultControl::watchersSeeConnectionsOpenAndClose() {
    Fixture f;
    ControlClient watcher(f.control.serverPort());
    QCOMPARE(watcher.ask("clients"), QByteArray("ok clients=0 ports="));
    QCOMPARE(watcher.ask("watch"), QByteArray("ok"));
    // If this second watch counted, the first open would be sent twice and the wait for n=2 below
    // would get n=1 again.
    QCOMPARE(watcher.ask("watch"), QByteArray("ok")); // once is enough; twice changes nothing

    auto first = std::make_unique<TestClient>(f.streamPort());
    // Kept in a variable because the port still names this connection after the client has closed.
    const quint16 firstPort = first->port();
    QCOMPARE(nextEvent(watcher), ">open port=" + QByteArray::number(firstPort) + " n=1");
    TestClient second(f.streamPort());
    QCOMPARE(nextEvent(watcher), ">open port=" + QByteArray::number(second.port()) + " n=2");
    QCOMPARE(watcher.ask("clients"), "ok clients=2 ports=" + QByteArray::number(firstPort) + ',' +
                                         QByteArray::number(second.port()));
    const QByteArray live = watcher.ask("client " + QByteArray::number(firstPort));
    // The number of lines grows while the stream runs, so only the text before and after it is
    // checked.
    QVERIFY2(live.startsWith("ok port=" + QByteArray::number(firstPort) + " n=1 lines=") &&
                 live.endsWith(" fired=0 last=none state=streaming"),
             live.constData());

    // Gone: told once it is reaped, and still known by its port afterwards.
    first->close();
    // Waiting for this event makes sure the server has noticed the close before it is asked about
    // the client.
    QCOMPARE(nextEvent(watcher),
             ">close port=" + QByteArray::number(firstPort) + " n=1 reason=peer");
    const QByteArray ended = watcher.ask("client " + QByteArray::number(firstPort));
    QVERIFY2(ended.startsWith("ok port=" + QByteArray::number(firstPort) + " n=1 lines=") &&
                 ended.endsWith(" state=closed"),
             ended.constData());
    // Unlike the client command, clients lists live connections only.
    QCOMPARE(watcher.ask("clients"), "ok clients=1 ports=" + QByteArray::number(second.port()));

    // Another control connection that does not watch gets answers only.
    ControlClient other(f.control.serverPort());
    // The third connection gets n=3 though only two are live: n counts connections accepted, not
    // those open now.
    TestClient third(f.streamPort());
    QCOMPARE(nextEvent(watcher), ">open port=" + QByteArray::number(third.port()) + " n=3");
    // The watcher already has the event when other asks, and other's next line must still be a
    // plain answer. The first 18 characters leave out the port numbers.
    QCOMPARE(other.ask("clients").left(18), QByteArray("ok clients=2 ports"));
}

void TestFaultControl::listenOffRefusesNewClientsWhileStreamsGoOn() {
    Fixture f;
    const quint16 port = f.streamPort();
    ControlClient control(f.control.serverPort());
    // At 5 ms a line, the 20 lines read further down take about 100 ms.
    QCOMPARE(control.ask("rate 5"), QByteArray("ok"));
    TestClient streaming(port);
    // Without this wait the listener could close while the connection is still queued, and there
    // would be no stream to go on.
    QVERIFY(accepted(f, 1));

    QCOMPARE(control.ask("listen off"), QByteArray("ok listening=false"));
    // Asking for the state already in force gives the same answer and no error.
    QCOMPARE(control.ask("listen off"), QByteArray("ok listening=false"));
    QVERIFY(!RawSocket::connectLoopback(port).isValid()); // refused
    // The stream goes on, and the status keeps the port.
    QVERIFY(streaming.readLines(20, 5000).count('\n') >= 20);
    QVERIFY(control.ask("status").startsWith("port=" + QByteArray::number(port) + " "));

    QCOMPARE(control.ask("listen on"), QByteArray("ok listening=true"));
    // The same port must be taken again, so that clients can reconnect to the number they know.
    QCOMPARE(f.base.server().serverPort(), port);
    TestClient again(port);
    QVERIFY(again.connected());
    // Two, because the first stream has lived through both switches.
    QVERIFY(accepted(f, 2));
    QVERIFY(again.readLines(2, 5000).count('\n') >= 2);
}

void TestFaultControl::watchersAreToldTheStreamsEndWithTheProgram() {
    Fixture f;
    ControlClient watcher(f.control.serverPort());
    QCOMPARE(watcher.ask("watch"), QByteArray("ok"));
    TestClient client(f.streamPort());
    const QByteArray port = QByteArray::number(client.port());
    QCOMPARE(nextEvent(watcher), ">open port=" + port + " n=1");
    ControlClient control(f.control.serverPort());
    // As the programs do: the core's quit ends the event loop.
    QObject::connect(&f.base.core, &ServerCore::quitRequested, qApp, &QCoreApplication::quit);
    // Sent without waiting for the answer: quit() has no effect unless exec() is running, so the
    // command must be handled inside the exec() below.
    control.send("quit\n");
    QCOMPARE(QCoreApplication::exec(), 0);
    // The answer and the close event are read after the loop has ended, so both must have been
    // sent before the quit took effect; f still keeps the server alive here.
    QCOMPARE(control.answers(1), QList<QByteArray>{"ok"});
    QCOMPARE(nextEvent(watcher), ">close port=" + port + " n=1 reason=quit");
}

QTEST_GUILESS_MAIN(TestFaultControl)
#include "tst_faultcontrol.moc"

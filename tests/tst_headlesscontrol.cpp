#include "BusyClient.h"
#include "ControlClient.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// Lines that arrive within `ms`.
int linesWithin(TestClient& client, int ms) {
    QElapsedTimer t;
    t.start();
    int lines = 0;
    while (t.elapsed() < ms)
        lines += int(client.read(int(ms - t.elapsed()) + 1).count('\n'));
    return lines;
}

// Starts the program at 1 ms on a free port with its control channel on `controlPort`; the
// stream port, 0 if it did not start.
quint16 startAt1ms(QProcess& server, quint16 controlPort) {
    ServerProcess::startOnly(
        server, {"--interval", "1", "--port", "0", "--control-port", QString::number(controlPort)});
    return ServerProcess::waitForReadiness(server);
}

} // namespace

class TestHeadlessControl : public QObject {
    Q_OBJECT

private slots:
    void drivenEntirelyThroughTheControlChannel();
    void twoServersSideBySide();
    void virtualClockFromAScript();
    void quitEndsStreamsOfSendingClientsInOrder();
    void quitEndsWithinItsBoundWhenClientsNeverRead();
};

void TestHeadlessControl::drivenEntirelyThroughTheControlChannel() {
    const quint16 controlPort = ServerProcess::freeLoopbackPort();
    QProcess server;
    ServerProcess::startOnly(server, {"--paused", "--interval", "20", "--port", "0",
                                      "--control-port", QString::number(controlPort)});
    const quint16 port = ServerProcess::waitForReadiness(server);
    QVERIFY(port != 0);

    ControlClient control(controlPort);
    // The whole line, which none of the options that add to it changes.
    QCOMPARE(control.ask("status"), "port=" + QByteArray::number(port) +
                                        " rate=20 paused=true clients=0 lines=0 seed=5489 "
                                        "walks=shared clock=real faults=0 fired=0");

    // Paused from the start: a client gets nothing.
    TestClient client(port);
    QVERIFY(client.connected());
    QElapsedTimer t;
    t.start();
    while (control.status("clients") != 1 && t.elapsed() < 5000)
        QTest::qWait(20);
    QCOMPARE(linesWithin(client, 300), 0);
    QCOMPARE(control.status("lines"), 0);

    // Resumed at 20 ms: about 50 lines a second.
    QCOMPARE(control.ask("resume"), QByteArray("ok"));
    int received = linesWithin(client, 1000);
    QVERIFY2(received >= 25 && received <= 100, qPrintable(QString::number(received)));

    // A slower rate: about 10 a second, from the next line on.
    QCOMPARE(control.ask("rate 100"), QByteArray("ok"));
    QCOMPARE(control.status("rate"), 100);
    received += linesWithin(client, 200);
    int slow = linesWithin(client, 1000);
    QVERIFY2(slow >= 5 && slow <= 20, qPrintable(QString::number(slow)));
    received += slow;

    // Paused: silence; resumed: what fell due comes at once, then the pace again.
    QCOMPARE(control.ask("pause"), QByteArray("ok"));
    received += linesWithin(client, 100); // a line on its way
    QCOMPARE(linesWithin(client, 1200), 0);
    QCOMPARE(control.ask("resume"), QByteArray("ok"));
    const int burst = linesWithin(client, 300);
    QVERIFY2(burst >= 8, qPrintable(QString::number(burst))); // about 13 due, 3 at the pace
    received += burst;

    // A line may reach the client a moment before its thread has counted it.
    qint64 sent = 0;
    QVERIFY2(QTest::qWaitFor([&] { return (sent = control.status("lines")) >= received; }, 2000),
             qPrintable(QStringLiteral("%1 < %2").arg(sent).arg(received)));

    QCOMPARE(control.ask("quit"), QByteArray("ok"));
    QVERIFY(ServerProcess::stoppedWithStatus0(server));
    while (!client.read(100).isEmpty()) {
    }
    QVERIFY(client.atEnd(2000));
    QCOMPARE(server.readAllStandardOutput(), QByteArray()); // the readiness line only
}

void TestHeadlessControl::twoServersSideBySide() {
    QProcess first, second;
    ServerProcess::startOnly(first, {"--port", "0"});
    ServerProcess::startOnly(second, {"--port", "0"});
    const quint16 a = ServerProcess::waitForReadiness(first);
    const quint16 b = ServerProcess::waitForReadiness(second);
    QVERIFY(a && b && a != b);
    for (const quint16 port : {a, b}) {
        TestClient client(port);
        QVERIFY(client.readLines(2, 5000).count('\n') >= 2);
    }
    first.kill();
    second.kill();
    QVERIFY(first.waitForFinished(10000) && second.waitForFinished(10000));
}

// Both ports picked by the system and read from standard output; the clock moved by the script;
// what the client gets is exactly what --emit writes.
void TestHeadlessControl::virtualClockFromAScript() {
    const QStringList options{
        "--clock", "virtual=2023-02-25T12:00:00Z", "--walks", "own", "--seed", "7", "--interval",
        "100"};
    QProcess emitted;
    ServerProcess::startAsGiven(emitted, QStringList{"-platform", "offscreen"} + options +
                                             QStringList{"--emit", "12"});
    QVERIFY(emitted.waitForFinished(20000));
    QCOMPARE(emitted.exitCode(), 0);
    const QByteArray expected = emitted.readAllStandardOutput();
    QCOMPARE(expected.count('\n'), 12);
    QVERIFY(!expected.contains('\r')); // the bytes as the stream has them, on Windows too

    QProcess server;
    ServerProcess::startOnly(server, options + QStringList{"--port", "0", "--control-port", "0"});
    const quint16 controlPort = ServerProcess::waitForControlLine(server);
    const quint16 port = ServerProcess::waitForReadiness(server);
    QVERIFY(controlPort != 0 && port != 0);
    ControlClient control(controlPort);
    TestClient client(port);
    QVERIFY(client.connected());
    QCOMPARE(control.ask("advance 400"), QByteArray("ok lines=4"));
    QCOMPARE(control.ask("advance 600"), QByteArray("ok lines=6"));
    QCOMPARE(client.readLines(12, 10000), expected);
    QVERIFY(ControlClient::statusHas(
        control.ask("status"),
        {"seed=7", "walks=own", "clock=virtual", "time=60000.50001157", "faults=0", "fired=0"}));
    QCOMPARE(control.ask("quit"), QByteArray("ok"));
    QVERIFY(ServerProcess::stoppedWithStatus0(server));
}

// Ten clients that send 64 kB at a time while they read their 1 ms streams through 4 kB
// receive buffers; then `quit`. Each stream ends after a whole line, with an orderly end of
// stream, not a reset that destroys what the client has not read yet.
void TestHeadlessControl::quitEndsStreamsOfSendingClientsInOrder() {
    const quint16 controlPort = ServerProcess::freeLoopbackPort();
    QProcess server;
    const quint16 port = startAt1ms(server, controlPort);
    QVERIFY(port != 0);
    BusyClient::Group clients;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(std::make_unique<BusyClient>(port));
        QVERIFY(clients.back()->connected());
    }
    ControlClient control(controlPort);
    BusyClient::run(clients, 500);
    QCOMPARE(control.ask("quit"), QByteArray("ok"));
    BusyClient::runUntilEnded(clients, 15000);
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitCode(), 0);
    const QString faults = BusyClient::faultsOf(clients);
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
}

// Clients that neither read nor leave hold the end up only as long as the bound of one
// connection: they all end at the same time, not one after another.
void TestHeadlessControl::quitEndsWithinItsBoundWhenClientsNeverRead() {
    const quint16 controlPort = ServerProcess::freeLoopbackPort();
    QProcess server;
    const quint16 port = startAt1ms(server, controlPort);
    QVERIFY(port != 0);
    std::vector<RawSocket> stalled;
    for (int i = 0; i < 20; ++i) {
        stalled.push_back(RawSocket::connectLoopback(port, 4096));
        QVERIFY(stalled.back().waitReadable(5000)); // streaming
    }
    QTest::qWait(300); // their buffers fill
    ControlClient control(controlPort);
    QElapsedTimer t;
    t.start();
    QCOMPARE(control.ask("quit"), QByteArray("ok"));
    QVERIFY(server.waitForFinished(20000));
    QCOMPARE(server.exitCode(), 0);
    // One connection's bound is 2 s; twenty after one another would take 40.
    QVERIFY2(t.elapsed() < 8000, qPrintable(QString::number(t.elapsed())));
}

QTEST_GUILESS_MAIN(TestHeadlessControl)
#include "tst_headlesscontrol.moc"

#include "Port4242Test.h"
#include "SampleLineCheck.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <QProcess>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

// How the program meets the signals a POSIX system sends it: a stop request always ends it with
// status 0, however many come; nothing else ends it.
class TestSignals : public Port4242Test {
    Q_OBJECT

private slots:
    void stopRequestsEndItWithStatus0_data();
    void stopRequestsEndItWithStatus0();
    void brokenPipeNeverEndsIt();
    void closedStandardErrorNeverEndsIt();
};

namespace {

// The program streams well-formed lines to a new client.
bool serves() {
    TestClient client(4242);
    const QList<QByteArray> lines = client.readLines(2, 5000).split('\n');
    return lines.size() >= 3 && SampleLineCheck::wellFormed(lines[0].toStdString()) &&
           SampleLineCheck::wellFormed(lines[1].toStdString());
}

} // namespace

void TestSignals::stopRequestsEndItWithStatus0_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("more"); // sent again and again while the program shuts down; 0: none
    QTest::newRow("SIGHUP") << int(SIGHUP) << 0;
    QTest::newRow("SIGTERM, then SIGTERM") << int(SIGTERM) << int(SIGTERM);
    QTest::newRow("SIGINT, then SIGINT") << int(SIGINT) << int(SIGINT);
    QTest::newRow("SIGTERM, then SIGHUP") << int(SIGTERM) << int(SIGHUP);
}

void TestSignals::stopRequestsEndItWithStatus0() {
    QFETCH(int, first);
    QFETCH(int, more);
    for (int round = 0; round < (more ? 4 : 1); ++round) {
        auto server = ServerProcess::start();
        QVERIFY(server);
        TestClient client(4242); // a client to end as well
        QVERIFY(!client.read(5000).isEmpty());
        const pid_t pid = static_cast<pid_t>(server->processId());
        ::kill(pid, first);
        // A second request 1 to 4 ms after the first, then more, while the program shuts down.
        for (int i = 0; more && i < 40 && ::kill(pid, 0) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + (round + i) % 4));
            ::kill(pid, more);
        }
        QVERIFY2(ServerProcess::stoppedWithStatus0(*server),
                 qPrintable(QStringLiteral("round %1").arg(round)));
    }
}

void TestSignals::brokenPipeNeverEndsIt() {
    auto server = ServerProcess::start();
    QVERIFY(server);
    ::kill(static_cast<pid_t>(server->processId()), SIGPIPE);
    QVERIFY(serves());
    QCOMPARE(server->state(), QProcess::Running);
    ::kill(static_cast<pid_t>(server->processId()), SIGTERM);
    QVERIFY(ServerProcess::stoppedWithStatus0(*server));
}

void TestSignals::closedStandardErrorNeverEndsIt() {
    // Started without a display, the program says so on standard error once it listens; here
    // nobody reads that any more, as when the terminal or the log reader has gone.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"})
        env.remove(name);
    int errPipe[2];
    QCOMPARE(::pipe2(errPipe, O_CLOEXEC), 0);
    QProcess server;
    server.setProcessEnvironment(env);
    server.setChildProcessModifier([&errPipe] { ::dup2(errPipe[1], STDERR_FILENO); });
    ServerProcess::startAsGiven(server, {});
    const bool started = server.waitForStarted(5000);
    ::close(errPipe[0]); // before the program has written anything: it takes longer to start
    ::close(errPipe[1]);
    QVERIFY(started);
    QVERIFY(ServerProcess::waitUntilListening(server));
    QVERIFY(serves());
    QCOMPARE(server.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    QVERIFY(ServerProcess::stoppedWithStatus0(server));
}

QTEST_GUILESS_MAIN(TestSignals)
#include "tst_signals.moc"

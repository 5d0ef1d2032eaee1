#include "ClientSocket.h"
#include "LineBuilder.h"
#include "Port4242Test.h"
#include "SampleLineCheck.h"
#include "ServerProcess.h"
#include "SimpleServer.h"
#include "TestClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

#include <csignal>
#include <memory>
#include <vector>

namespace {

int entriesIn(const QString& dir) {
    return int(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// CPU time (user + system) of a process, in milliseconds.
double cpuMs(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of the file (utime, stime), counted from field 3 here.
    return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / ::sysconf(_SC_CLK_TCK);
}

// The soft limit on open descriptors a process runs under, or -1.
int descriptorLimitOf(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Max open files"))
            return line.mid(line.indexOf("files") + 5).simplified().split(' ').value(0).toInt();
    return -1;
}

// A connection attempt that does not wait for the server to accept it. A `rcvbuf` > 0 makes
// the receive buffer that small, so that the connection fills quickly.
RawSocket connectNonBlocking(quint16 port, int rcvbuf = 0) {
    return RawSocket::connectLoopback(port, rcvbuf, true);
}

// Gives every client a small, fixed send buffer, so that a client that stops reading fills it
// within a second instead of the minute that buffer autotuning allows on loopback.
class SmallBufferServer : public SimpleServer {
public:
    using SimpleServer::SimpleServer;

protected:
    std::unique_ptr<ClientSocket> createClient(qintptr socket, ClientSocket::Setup setup) override {
        RawSocket borrowed(socket);
        borrowed.setSendBuffer(16384);
        return SimpleServer::createClient(borrowed.release(), std::move(setup));
    }
};

} // namespace

class TestStress : public Port4242Test {
    Q_OBJECT

private slots:
    void connectAndResetCycles();
    void clientsThatLeaveUnderAStillClockAreLetGo();
    void stalledClientHoldsUpNoOne();
    void floodingClientBreaksNothing();
    void descriptorsRunOutInAChild_data();
    void descriptorsRunOutInAChild();
    void quitWithManyClientsStreaming();
};

void TestStress::connectAndResetCycles() {
    const int threadsBefore = entriesIn("/proc/self/task");
    const int fdsBefore = entriesIn("/proc/self/fd");
    {
        SimpleServer server(nullptr, 0);
        QSignalSpy closed(&server, &SimpleServer::portClosed);
        for (int i = 0; i < 500; ++i) {
            TestClient c(server.serverPort());
            QVERIFY(c.connected());
            QVERIFY(QTest::qWaitFor(
                [&] { return qsizetype(server.liveClients().size()) + closed.size() > i; }, 5000));
            c.reset();
        }
        QVERIFY(QTest::qWaitFor([&] { return server.liveClients().empty(); }, 20000));
        QCOMPARE(closed.size(), 500);
    }
    QTRY_COMPARE(entriesIn("/proc/self/task"), threadsBefore);
    QCOMPARE(entriesIn("/proc/self/fd"), fdsBefore);
}

// A thousand clients read their first two lines and leave while the virtual clock stands
// still: within a second they are gone from the server, and their threads and descriptors
// with them.
void TestStress::clientsThatLeaveUnderAStillClockAreLetGo() {
    constexpr int clients = 1000;
    const int threadsBefore = entriesIn("/proc/self/task");
    const int fdsBefore = entriesIn("/proc/self/fd");
    {
        SimpleServer server(nullptr, 0, StreamSettings{5489, true, 1677326400000});
        server.setdatarate(100);
        std::vector<RawSocket> waiting;
        for (int i = 0; i < clients; ++i)
            waiting.push_back(connectNonBlocking(server.serverPort()));
        QVERIFY(QTest::qWaitFor([&] { return server.liveClients().size() == clients; }, 20000));
        for (RawSocket& c : waiting)
            QCOMPARE(c.readLines(2, 5000).count('\n'), 2);
        QElapsedTimer t;
        t.start();
        waiting.clear();
        QVERIFY(QTest::qWaitFor([&] { return server.liveClients().empty(); }, 5000));
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(entriesIn("/proc/self/task"), threadsBefore + 1, 1000);
    }
    QTRY_COMPARE(entriesIn("/proc/self/task"), threadsBefore);
    QCOMPARE(entriesIn("/proc/self/fd"), fdsBefore);
}

void TestStress::stalledClientHoldsUpNoOne() {
    SmallBufferServer server(nullptr, 0);
    server.setdatarate(1);
    std::vector<std::unique_ptr<TestClient>> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(std::make_unique<TestClient>(server.serverPort()));
        QVERIFY(
            QTest::qWaitFor([&] { return server.liveClients().size() == size_t(i) + 1; }, 5000));
    }
    const RawSocket stalled = connectNonBlocking(server.serverPort(), 4096);
    QVERIFY(QTest::qWaitFor([&] { return server.liveClients().size() == 4; }, 5000));

    // Four seconds during which the stalled client reads nothing: its buffers fill.
    const double cpuBefore = cpuMs(QCoreApplication::applicationPid());
    QElapsedTimer t;
    t.start();
    std::vector<int> lines(readers.size(), 0);
    while (t.elapsed() < 4000)
        for (size_t i = 0; i < readers.size(); ++i)
            lines[i] += int(readers[i]->read(1).count('\n'));
    const double cpu = cpuMs(QCoreApplication::applicationPid()) - cpuBefore;
    for (int n : lines)
        QVERIFY2(n > 2000 && n < 4800, qPrintable(QString::number(n))); // about 4000
    // Nobody spins: four 1 ms streams and the readers take a small part of a core.
    QVERIFY2(cpu < 0.6 * 4000, qPrintable(QString::number(cpu)));

    // Reading again, at full speed, it gets whole lines, also the one that met the full buffer.
    stalled.setReceiveBuffer(1 << 20);
    QByteArray got;
    t.restart();
    while (t.elapsed() < 1000)
        got += stalled.readAvailable(10);
    QList<QByteArray> received = got.split('\n');
    received.removeLast(); // may be unfinished
    QVERIFY2(received.size() > 500, qPrintable(QString::number(received.size())));
    // Lines were dropped while it stalled (a gap in the time stamps), and what it gets now is
    // fresh, not a backlog.
    const auto stampMs = [](const QByteArray& line) {
        return SampleLineCheck::timeStamp(line.toStdString()) * SampleLineCheck::msPerDay;
    };
    double gapMs = 0;
    for (qsizetype i = 1; i < received.size(); ++i)
        gapMs = qMax(gapMs, stampMs(received[i]) - stampMs(received[i - 1]));
    QVERIFY2(gapMs > 500, qPrintable(QString::number(gapMs)));
    const double nowMs =
        LineBuilder::mjdFromMs(QDateTime::currentMSecsSinceEpoch()) * SampleLineCheck::msPerDay;
    QVERIFY2(nowMs - stampMs(received.last()) < 500, "fresh lines, not a backlog");
    for (const QByteArray& line : received)
        QVERIFY2(SampleLineCheck::wellFormed(line.toStdString()), line.constData());
}

void TestStress::floodingClientBreaksNothing() {
    SimpleServer server(nullptr, 0);
    server.setdatarate(5);
    TestClient flooder(server.serverPort());
    QVERIFY(QTest::qWaitFor([&] { return server.liveClients().size() == 1; }, 5000));
    const RawSocket flood = connectNonBlocking(server.serverPort()); // floods, never reads
    QVERIFY(QTest::qWaitFor([&] { return server.liveClients().size() == 2; }, 5000));

    const QByteArray junk(64 * 1024, 'x');
    QElapsedTimer t;
    t.start();
    QByteArray got;
    while (t.elapsed() < 1500) {
        (void)flood.send(junk.constData(), junk.size());
        got += flooder.read(5);
    }
    const QList<QByteArray> lines = got.split('\n');
    QVERIFY(lines.size() > 100);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        QVERIFY2(SampleLineCheck::wellFormed(lines[i].toStdString()), lines[i].constData());
    for (const auto& c : server.liveClients())
        QVERIFY(c->isRunning());
}

void TestStress::descriptorsRunOutInAChild_data() {
    QTest::addColumn<int>("limit");   // the child's descriptors, soft = hard
    QTest::addColumn<int>("clients"); // arriving at once, far more than fit
    QTest::addColumn<int>("rounds");
    QTest::newRow("run out") << 48 << 60 << 1;
    // As a service manager or a container may start it, with a burst of a test harness.
    QTest::newRow("burst under a fixed low limit") << 64 << 200 << 2;
}

// Far more clients than descriptors arrive at once: the program must neither die, nor spin on
// the failing accept, nor stop serving for good.
void TestStress::descriptorsRunOutInAChild() {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers check an object's type by writing its memory into a pipe of their own: in
    // a program out of descriptors that fails, and they report a sound object as a bad one.
    QSKIP("the sanitizers need descriptors of their own, which this test takes away");
#endif
    QFETCH(int, limit);
    QFETCH(int, clients);
    QFETCH(int, rounds);
    auto server = ServerProcess::start({}, unsigned(limit));
    QVERIFY(server);
    const qint64 pid = server->processId();
    if (descriptorLimitOf(pid) != limit)
        QSKIP("this system does not apply a descriptor limit to a child");
    for (int round = 0; round < rounds; ++round) {
        std::vector<RawSocket> waiting;
        for (int i = 0; i < clients; ++i)
            waiting.push_back(connectNonBlocking(4242));
        QTest::qWait(1000);
        const double before = cpuMs(pid);
        QTest::qWait(1000);
        const double used = cpuMs(pid) - before;
        QVERIFY2(server->state() == QProcess::Running, server->readAllStandardError().constData());
        QVERIFY2(used < 300, qPrintable(QString::number(used))); // not spinning on accept
        int served = 0;
        for (const RawSocket& c : waiting)
            served += c.waitReadable(0) ? 1 : 0;
        QVERIFY2(served > 0 && served < clients, qPrintable(QString::number(served)));
        waiting.clear();
        QTest::qWait(300);
        QCOMPARE(server->state(), QProcess::Running);
    }

    // All have left: descriptors come free as the closed clients are reaped, accepting resumes,
    // and a new client gets byte-exact lines once the queue has drained.
    QElapsedTimer t;
    t.start();
    QList<QByteArray> lines;
    while (lines.size() < 3 && t.elapsed() < 15000) {
        TestClient late(4242);
        lines = late.readLines(2, 1000).split('\n');
    }
    QVERIFY2(lines.size() >= 3, "never served again");
    QVERIFY2(SampleLineCheck::wellFormed(lines[0].toStdString()), lines[0].constData());
    QVERIFY2(SampleLineCheck::wellFormed(lines[1].toStdString()), lines[1].constData());
    QVERIFY(ServerProcess::requestStop(*server, SIGTERM));
    QVERIFY(ServerProcess::stoppedWithStatus0(*server));
}

void TestStress::quitWithManyClientsStreaming() {
    for (int round = 0; round < 3; ++round) {
        auto server = ServerProcess::start();
        QVERIFY(server);
        std::vector<RawSocket> clients;
        for (int i = 0; i < 50; ++i) {
            clients.push_back(connectNonBlocking(4242));
            QVERIFY(clients.back().waitReadable(5000)); // accepted and streaming
        }
        QVERIFY(ServerProcess::requestStop(*server, SIGTERM));
        QVERIFY(ServerProcess::stoppedWithStatus0(*server));
        const QByteArray err = server->readAllStandardError();
        QVERIFY2(!err.contains("QThread"), err.constData());
    }
}

QTEST_GUILESS_MAIN(TestStress)
#include "tst_stress.moc"

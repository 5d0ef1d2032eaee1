#include "ClientSocket.h"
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

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

// Runs the event loop until `pred` holds or `timeoutMs` passes.
template <typename Pred> bool runUntil(Pred pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// A connection attempt that does not wait for the server to accept it. A `rcvbuf` > 0 makes
// the receive buffer that small, so that the connection fills quickly.
int connectNonBlocking(quint16 port, int rcvbuf = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (rcvbuf > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return fd;
}

bool hasData(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

// Gives every client a small, fixed send buffer, so that a client that stops reading fills it
// within a second instead of the minute that buffer autotuning allows on loopback.
class SmallBufferServer : public SimpleServer {
public:
    using SimpleServer::SimpleServer;

protected:
    ClientSocket* createClient(qintptr socket) override {
        int size = 16384;
        ::setsockopt(int(socket), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        return SimpleServer::createClient(socket);
    }
};

} // namespace

// Under ThreadSanitizer the program itself is not checked: its window runs Qt Gui code whose
// thread pool synchronises through locks the sanitizer cannot see.
#if defined(__SANITIZE_THREAD__)
#define SKIP_PROGRAM_UNDER_TSAN() QSKIP("runs the whole program, whose GUI cannot be checked here")
#else
#define SKIP_PROGRAM_UNDER_TSAN()
#endif

class TestStress : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void connectAndResetCycles();
    void stalledClientHoldsUpNoOne();
    void floodingClientBreaksNothing();
    void descriptorsRunOutInAChild();
    void quitWithManyClientsStreaming();
};

void TestStress::initTestCase() {
    if (!ServerProcess::port4242Free())
        QFAIL(ServerProcess::port4242InUse);
}

void TestStress::connectAndResetCycles() {
    const int threadsBefore = entriesIn("/proc/self/task");
    const int fdsBefore = entriesIn("/proc/self/fd");
    {
        SimpleServer server(nullptr, 0);
        QSignalSpy closed(&server, &SimpleServer::portClosed);
        for (int i = 0; i < 500; ++i) {
            TestClient c(server.serverPort());
            QVERIFY(c.connected());
            QVERIFY(
                runUntil([&] { return server.liveClients().size() + closed.size() > i; }, 5000));
            c.reset();
        }
        QVERIFY(runUntil([&] { return server.liveClients().isEmpty(); }, 20000));
        QCOMPARE(closed.size(), 500);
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
        QVERIFY(runUntil([&] { return server.liveClients().size() == i + 1; }, 5000));
    }
    const int stalled = connectNonBlocking(server.serverPort(), 4096);
    QVERIFY(runUntil([&] { return server.liveClients().size() == 4; }, 5000));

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

    // Reading again, at full speed, it gets whole lines; only the line that met the full buffer
    // may be cut.
    int large = 1 << 20;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &large, sizeof large);
    QByteArray got;
    t.restart();
    while (t.elapsed() < 1000) {
        char buf[65536];
        if (hasData(stalled, 10)) {
            const ssize_t n = ::recv(stalled, buf, sizeof buf, 0);
            if (n > 0)
                got.append(buf, n);
        }
    }
    QList<QByteArray> received = got.split('\n');
    received.removeLast(); // may be unfinished
    QVERIFY2(received.size() > 500, qPrintable(QString::number(received.size())));
    // Lines were dropped while it stalled (a gap in the time stamps), and what it gets now is
    // fresh, not a backlog.
    double gap = 0;
    for (qsizetype i = 1; i < received.size(); ++i)
        gap = qMax(gap, received[i].left(14).toDouble() - received[i - 1].left(14).toDouble());
    QVERIFY2(gap * 86400000.0 > 500, qPrintable(QString::number(gap * 86400000.0)));
    const double newest = received.last().left(14).toDouble();
    const double now = QDateTime::currentMSecsSinceEpoch() / 86400000.0 + 40587.0;
    QVERIFY2((now - newest) * 86400000.0 < 500, "fresh lines, not a backlog");
    int cut = 0;
    for (const QByteArray& line : received)
        cut += SampleLineCheck::wellFormed(line) ? 0 : 1;
    QVERIFY2(cut <= 1, qPrintable(QString::number(cut)));
    ::close(stalled);
}

void TestStress::floodingClientBreaksNothing() {
    SimpleServer server(nullptr, 0);
    server.setdatarate(5);
    TestClient flooder(server.serverPort());
    QVERIFY(runUntil([&] { return server.liveClients().size() == 1; }, 5000));
    const int fd = connectNonBlocking(server.serverPort()); // floods, never reads
    QVERIFY(runUntil([&] { return server.liveClients().size() == 2; }, 5000));

    const QByteArray junk(64 * 1024, 'x');
    QElapsedTimer t;
    t.start();
    QByteArray got;
    while (t.elapsed() < 1500) {
        (void)::send(fd, junk.constData(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        got += flooder.read(5);
    }
    const QList<QByteArray> lines = got.split('\n');
    QVERIFY(lines.size() > 100);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        QVERIFY2(SampleLineCheck::wellFormed(lines[i]), lines[i].constData());
    for (ClientSocket* c : server.liveClients())
        QVERIFY(c->isRunning());
    ::close(fd);
}

void TestStress::descriptorsRunOutInAChild() {
    SKIP_PROGRAM_UNDER_TSAN();
    auto server = ServerProcess::start({}, 48);
    QVERIFY(server);
    const qint64 pid = server->processId();

    std::vector<int> clients;
    for (int i = 0; i < 60; ++i)
        clients.push_back(connectNonBlocking(4242));
    QTest::qWait(1000);
    const double before = cpuMs(pid);
    QTest::qWait(1000);
    const double used = cpuMs(pid) - before;
    QVERIFY2(used < 300, qPrintable(QString::number(used))); // not spinning on accept
    int served = 0;
    for (int fd : clients)
        served += hasData(fd, 0) ? 1 : 0;
    QVERIFY2(served > 0 && served < 60, qPrintable(QString::number(served)));

    for (int fd : clients)
        ::close(fd);
    // Descriptors come free as the closed clients are reaped; accepting resumes.
    QElapsedTimer t;
    t.start();
    bool servedAgain = false;
    while (!servedAgain && t.elapsed() < 15000) {
        TestClient late(4242);
        servedAgain = late.connected() && !late.readLines(1, 1000).isEmpty();
    }
    QVERIFY(servedAgain);
    QCOMPARE(server->state(), QProcess::Running);
    ::kill(pid, SIGTERM);
    QVERIFY(server->waitForFinished(10000));
    QCOMPARE(server->exitCode(), 0);
}

void TestStress::quitWithManyClientsStreaming() {
    SKIP_PROGRAM_UNDER_TSAN();
    for (int round = 0; round < 3; ++round) {
        auto server = ServerProcess::start();
        QVERIFY(server);
        std::vector<int> clients;
        for (int i = 0; i < 50; ++i) {
            clients.push_back(connectNonBlocking(4242));
            QVERIFY(hasData(clients.back(), 5000)); // accepted and streaming
        }
        ::kill(server->processId(), SIGTERM);
        QVERIFY(server->waitForFinished(10000));
        QCOMPARE(server->exitStatus(), QProcess::NormalExit);
        QCOMPARE(server->exitCode(), 0);
        const QByteArray err = server->readAllStandardError();
        QVERIFY2(!err.contains("QThread"), err.constData());
        for (int fd : clients)
            ::close(fd);
    }
}

QTEST_GUILESS_MAIN(TestStress)
#include "tst_stress.moc"

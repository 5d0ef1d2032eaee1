#include "ClientSocket.h"
#include "RawSocket.h"
#include "SimpleServer.h"
#include "TestClient.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Waits, without running the event loop, until `pred` holds.
template <typename Pred> bool spinUntil(Pred pred, int timeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A client whose thread the system cannot create.
class UnstartableClient : public ClientSocket {
public:
    using ClientSocket::ClientSocket;

protected:
    std::thread launch(std::function<void()>) override {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
};

// Fails to start the thread of every client it creates while `failStarts` is set.
class FailingServer : public SimpleServer {
public:
    using SimpleServer::SimpleServer;
    bool failStarts = true;

protected:
    std::unique_ptr<ClientSocket> createClient(qintptr socket, ClientSocket::Setup setup) override {
        if (failStarts)
            return std::make_unique<UnstartableClient>(socket, std::move(setup));
        return SimpleServer::createClient(socket, std::move(setup));
    }
};

} // namespace

class TestSimpleServer : public QObject {
    Q_OBJECT

private slots:
    void bindFailureIsReportedToTheCaller();
    void noticesInAcceptOrderHeldWhilePaused();
    void clientLeavingWhilePausedIsLetGoAndLoggedAfterThePause();
    void clientWhoseThreadCannotStartIsDropped();
    void warningsCanBeSwitchedOff();
    void burstOfClientsAllServed();
    void acceptResumesAfterDescriptorsRunOut();
    void destroyingTheServerEndsClientsQuietly();
    void clientThatSentBytesGetsAnOrderlyEnd();
};

void TestSimpleServer::bindFailureIsReportedToTheCaller() {
    SimpleServer first(nullptr, 0);
    QVERIFY(first.isListening());
    SimpleServer second(nullptr, first.serverPort()); // the process goes on
    QVERIFY(!second.isListening());
    QCOMPARE(SimpleServer::bindFailureMessage(first.serverPort()),
             QStringLiteral("Failed to bind to port %1").arg(first.serverPort()));
    QCOMPARE(SimpleServer::bindFailureMessage(4242), QStringLiteral("Failed to bind to port 4242"));
}

void TestSimpleServer::noticesInAcceptOrderHeldWhilePaused() {
    SimpleServer server(nullptr, 0);
    server.setdatarate(250); // no clients yet: only the server's rate changes
    server.on_pause(true);
    QSignalSpy opened(&server, &SimpleServer::newConnect);

    TestClient a(server.serverPort());
    QTRY_COMPARE(server.liveClients().size(), 1);
    TestClient b(server.serverPort());
    QTRY_COMPARE(server.liveClients().size(), 2);
    QTest::qWait(100); // several notice passes: the streams have not started while paused
    QCOMPARE(opened.size(), 0);

    server.setdatarate(300);
    for (const auto& c : server.liveClients())
        QCOMPARE(c->currentDatarate(), 300);
    server.on_pause(false);
    for (const auto& c : server.liveClients())
        QVERIFY(!c->isPaused());
    QVERIFY(spinUntil([&] {
        return server.liveClients()[0]->hasStarted() && server.liveClients()[1]->hasStarted();
    }));

    // In accept order, once the streams have started.
    server.notifygui();
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened[0][0].value<quint16>(), a.port());
    QCOMPARE(opened[1][0].value<quint16>(), b.port());
}

void TestSimpleServer::clientLeavingWhilePausedIsLetGoAndLoggedAfterThePause() {
    SimpleServer server(nullptr, 0);
    server.on_pause(true);
    QSignalSpy opened(&server, &SimpleServer::newConnect);
    QSignalSpy closed(&server, &SimpleServer::portClosed);

    TestClient gone(server.serverPort());
    QTRY_COMPARE(server.liveClients().size(), 1);
    TestClient stays(server.serverPort());
    QTRY_COMPARE(server.liveClients().size(), 2);
    const quint16 gonePort = gone.port();
    gone.reset();
    // Its thread and connection are let go at once, pause or not.
    QTRY_COMPARE_WITH_TIMEOUT(server.liveClients().size(), 1, 1000);
    QTest::qWait(50);
    QCOMPARE(opened.size(), 0); // the log keeps its order: nothing while paused
    QCOMPARE(closed.size(), 0);

    server.on_pause(false);
    QTRY_COMPARE(opened.size(), 2);
    QCOMPARE(opened[0][0].value<quint16>(), gonePort);
    QCOMPARE(opened[1][0].value<quint16>(), stays.port());
    QTRY_COMPARE(closed.size(), 1);
    QCOMPARE(closed[0][0].value<quint16>(), gonePort);
}

void TestSimpleServer::clientWhoseThreadCannotStartIsDropped() {
    FailingServer server(nullptr, 0);
    QSignalSpy opened(&server, &SimpleServer::newConnect);
    QTest::ignoreMessage(QtWarningMsg,
                         "Could not start a thread for a new client; connection dropped");
    TestClient dropped(server.serverPort());
    QTRY_VERIFY(dropped.atEnd(0)); // the descriptor was closed
    QVERIFY(server.liveClients().empty());

    server.failStarts = false;
    TestClient served(server.serverPort());
    QTRY_COMPARE(opened.size(), 1);
    QCOMPARE(opened[0][0].value<quint16>(), served.port());
}

void TestSimpleServer::warningsCanBeSwitchedOff() {
    QLoggingCategory::setFilterRules(QStringLiteral("orvix.warning=false"));
    static QStringList said;
    said.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext& context, const QString& message) {
            said << QString::fromLatin1(context.category) + ": " + message;
        });
    {
        FailingServer server(nullptr, 0);
        TestClient dropped(server.serverPort());
        QTRY_VERIFY(dropped.atEnd(0));
        QLoggingCategory::setFilterRules(QString());
        TestClient again(server.serverPort());
        QTRY_VERIFY(again.atEnd(0));
    }
    qInstallMessageHandler(previous);
    QCOMPARE(said,
             QStringList{"orvix: Could not start a thread for a new client; connection dropped"});
}

void TestSimpleServer::burstOfClientsAllServed() {
    // A harness that starts its clients in parallel: every one that connects is served, none
    // is left waiting for a first line that never comes.
    SimpleServer server(nullptr, 0);
    for (int round = 0; round < 3; ++round) {
        std::vector<RawSocket> clients;
        for (int i = 0; i < 200; ++i)
            clients.push_back(RawSocket::connectLoopback(server.serverPort(), 0, true));
        std::vector<bool> served(clients.size(), false);
        qsizetype waiting = qsizetype(clients.size());
        QElapsedTimer t;
        t.start();
        while (waiting > 0 && t.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            for (size_t i = 0; i < clients.size(); ++i) {
                char c;
                if (!served[i] && clients[i].receive(&c, 1) == 1) {
                    served[i] = true;
                    --waiting;
                }
            }
        }
        QVERIFY2(
            waiting == 0,
            qPrintable(QStringLiteral("round %1: %2 of 200 got no line").arg(round).arg(waiting)));
        clients.clear();
        QTRY_VERIFY_WITH_TIMEOUT(server.liveClients().empty(), 10000);
    }
}

void TestSimpleServer::acceptResumesAfterDescriptorsRunOut() {
#ifdef Q_OS_WIN
    QSKIP("needs a descriptor limit (RLIMIT_NOFILE); Windows sockets have none to exhaust");
#else
    SimpleServer server(nullptr, 0);
    QSignalSpy opened(&server, &SimpleServer::newConnect);
    QSignalSpy paused(&server, &SimpleServer::acceptingPaused);
    QSignalSpy resumed(&server, &SimpleServer::acceptingResumed);
    // A first client accepted and served: the toolkit's own listener handled a failed accept
    // only as long as it had never accepted one.
    TestClient first(server.serverPort());
    QTRY_COMPARE(opened.size(), 1);
    QVERIFY(!first.read(5000).isEmpty());

    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    // Leave no descriptor free for accept.
    const int probe = ::dup(0);
    ::close(probe);
    TestClient waiting(server.serverPort()); // takes `probe`'s number
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(probe + 1);
    ::setrlimit(RLIMIT_NOFILE, &tight);

    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    QTest::qWait(500);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    ::setrlimit(RLIMIT_NOFILE, &saved);

    QVERIFY(paused.size() >= 1);
    QCOMPARE(resumed.size(), 0);
    QCOMPARE(server.liveClients().size(), size_t(1));
    auto ms = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
               (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
    };
    // Retrying a few times a second, not spinning on the failing accept.
    QVERIFY2(ms(after) - ms(before) < 250, qPrintable(QString::number(ms(after) - ms(before))));

    QTRY_COMPARE(opened.size(), 2); // descriptors free again: the waiting client is served
    QCOMPARE(resumed.size(), paused.size());
    QCOMPARE(opened[1][0].value<quint16>(), waiting.port());
    QVERIFY(!waiting.read(5000).isEmpty());
#endif
}

void TestSimpleServer::destroyingTheServerEndsClientsQuietly() {
    auto* server = new SimpleServer(nullptr, 0);
    QSignalSpy closed(server, &SimpleServer::portClosed);
    TestClient a(server->serverPort());
    TestClient b(server->serverPort());
    QTRY_COMPARE(server->liveClients().size(), 2);
    QVERIFY(!a.read(5000).isEmpty());
    delete server;
    QCOMPARE(closed.size(), 0);
    // Both connections were closed when their threads ended.
    for (TestClient* c : {&a, &b}) {
        while (!c->read(200).isEmpty()) {
        }
        QVERIFY(c->atEnd(1000));
    }
}

void TestSimpleServer::clientThatSentBytesGetsAnOrderlyEnd() {
    // The server never reads what a client sends; closing with those bytes unread would reset
    // the connection and could destroy lines the client has not read yet.
    auto* server = new SimpleServer(nullptr, 0);
    RawSocket talker = RawSocket::connectLoopback(server->serverPort());
    QVERIFY(talker.isValid());
    QTRY_COMPARE(server->liveClients().size(), size_t(1));
    QVERIFY(talker.waitReadable(5000)); // streaming
    const QByteArray hello("hello\n");
    QCOMPARE(talker.send(hello.constData(), hello.size()), hello.size());
    QTest::qWait(50);
    delete server; // as at quit: the client's thread ends and closes the connection

    const RawSocket::Ending end = talker.readToEnd(5000);
    QVERIFY(end.ended);
    QVERIFY2(!end.reset, "the connection was reset instead of ended");
    QVERIFY(end.received.endsWith('\n')); // whole lines up to the end
}

QTEST_GUILESS_MAIN(TestSimpleServer)
#include "tst_simpleserver.moc"

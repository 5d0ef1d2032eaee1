#include "ServerProcess.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <memory>

namespace {

struct Probed {
    int status = -1;
    QByteArray out;
    QByteArray err;
    qint64 ms = 0; // from start to exit
};

// Runs `program --probe port` to its end, serving this thread's events meanwhile, so that a
// stand-in server in the test answers (or not) as it was made to.
Probed probe(const QString& program, quint16 port) {
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(program, {QStringLiteral("--probe"), QString::number(port)});
    Probed result;
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000)) {
        p.kill();
        p.waitForFinished();
        return result;
    }
    result.ms = t.elapsed();
    result.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    result.out = p.readAllStandardOutput();
    result.err = p.readAllStandardError();
    return result;
}

// A listener on 127.0.0.1 that does `onLine` with each line a client sends.
class StandIn : public QObject {
public:
    explicit StandIn(std::function<void(QTcpSocket&)> onLine) : handle(std::move(onLine)) {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = server.nextPendingConnection()) {
                connect(client, &QTcpSocket::readyRead, this, [this, client] {
                    if (client->canReadLine() && handle)
                        handle(*client);
                });
            }
        });
    }
    quint16 port() const { return server.serverPort(); }

private:
    QTcpServer server;
    std::function<void(QTcpSocket&)> handle;
};

const QString headless = QStringLiteral(ORVIX_HEADLESS_BINARY);

} // namespace

class TestProbe : public QObject {
    Q_OBJECT

private slots:
    void answersFromALiveServer_data();
    void answersFromALiveServer();
    void failsWithoutAStatusAnswer_data();
    void failsWithoutAStatusAnswer();
    void givesUpOnASilentServerWithinItsBound();
};

void TestProbe::answersFromALiveServer_data() {
    QTest::addColumn<QString>("program");
    QTest::newRow("without a window") << headless;
    QTest::newRow("the window program") << QStringLiteral(ORVIX_SERVER_BINARY);
}

// Status 0 and not a byte of output: a health check's log stays clean.
void TestProbe::answersFromALiveServer() {
    QFETCH(QString, program);
    QProcess server;
    ServerProcess::startOnly(server, {"--port", "0", "--control-port", "0"});
    const quint16 controlPort = ServerProcess::waitForControlLine(server);
    QVERIFY(controlPort != 0 && ServerProcess::waitForReadiness(server) != 0);

    const Probed probed = probe(program, controlPort);
    QCOMPARE(probed.status, 0);
    QCOMPARE(probed.out, QByteArray());
    QCOMPARE(probed.err, QByteArray());

    server.kill();
    server.waitForFinished();
}

void TestProbe::failsWithoutAStatusAnswer_data() {
    QTest::addColumn<QByteArray>("answer"); // what the stand-in sends to status; "" closes
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("an error answer") << QByteArray("error: unknown command\n")
                                     << QByteArray("answered status with \"error: unknown");
    QTest::newRow("not a status line") << QByteArray("ok\n") << QByteArray("with \"ok\"");
    QTest::newRow("closed without answering") << QByteArray() << QByteArray("closed without");
    QTest::newRow("half a line, then closed") << QByteArray("port=1 ra") << QByteArray("closed");
}

// Status 1 and one line on standard error that says why.
void TestProbe::failsWithoutAStatusAnswer() {
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, says);
    StandIn standIn([answer](QTcpSocket& client) {
        client.write(answer);
        client.disconnectFromHost();
    });
    const Probed probed = probe(headless, standIn.port());
    QCOMPARE(probed.status, 1);
    QCOMPARE(probed.out, QByteArray());
    QCOMPARE(probed.err.count('\n'), 1);
    QVERIFY2(probed.err.startsWith("orvix-test-server-headless: probe: ") &&
                 probed.err.contains(says),
             probed.err.constData());

    // Nothing listening at all: refused.
    const quint16 dead = ServerProcess::freeLoopbackPort();
    const Probed refused = probe(headless, dead);
    QCOMPARE(refused.status, 1);
    QCOMPARE(refused.err.count('\n'), 1);
    QVERIFY2(
        refused.err.contains("no control channel on 127.0.0.1 port " + QByteArray::number(dead)),
        refused.err.constData());
}

// A server that accepts and never answers (hung, or not a control channel) holds the check no
// longer than its bound.
void TestProbe::givesUpOnASilentServerWithinItsBound() {
    // What starting the program costs here (much more under Wine than on Linux).
    QProcess version;
    QElapsedTimer t;
    t.start();
    version.start(headless, {QStringLiteral("--version")});
    QVERIFY(version.waitForFinished(20000));
    const qint64 startMs = t.elapsed();

    StandIn silent(nullptr);
    const Probed probed = probe(headless, silent.port());
    QCOMPARE(probed.status, 1);
    QVERIFY2(probed.err.contains("no answer to status"), probed.err.constData());
    // About 1.8 s beyond the start; loose above, as the machine may be busy.
    QVERIFY2(probed.ms >= 1500 && probed.ms < startMs + 3000,
             qPrintable(QStringLiteral("%1 ms (start: %2 ms)").arg(probed.ms).arg(startMs)));
}

QTEST_GUILESS_MAIN(TestProbe)
#include "tst_probe.moc"

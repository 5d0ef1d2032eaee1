#include "ServerProcess.h"

#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

const QHostAddress v4(QHostAddress::LocalHost);
const QHostAddress v6(QHostAddress::LocalHostIPv6);
// Another local address: on Linux all of 127/8 is the machine's own.
const QHostAddress other(QStringLiteral("127.0.0.2"));

// Whether this machine has the address (::1 is missing where IPv6 is off).
bool machineHas(const QHostAddress& address) {
    QTcpServer probe;
    return probe.listen(address, 0);
}

// The first line a connection to `address` `port` receives; empty if it was refused or nothing
// came.
QByteArray firstLine(const QHostAddress& address, quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(5000))
        return {};
    while (!socket.canReadLine() && socket.waitForReadyRead(5000)) {
    }
    return socket.readLine();
}

// The control channel's answer to `status` on `address` `port`; empty if none.
QByteArray status(const QHostAddress& address, quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("status\n");
    while (!socket.canReadLine() && socket.waitForReadyRead(5000)) {
    }
    return socket.readLine().trimmed();
}

// The lines the program wrote on standard error, without their line ends.
QByteArrayList errorLines(QProcess& process) {
    QByteArrayList lines;
    for (const QByteArray& line : process.readAllStandardError().split('\n')) {
        // The toolkit's offscreen platform on Windows looks for fonts of its own and says it
        // found none, in two lines: not the program's to say.
        if (line.startsWith("QFontDatabase: Cannot find font directory") ||
            line.startsWith("Note that Qt no longer ships fonts"))
            continue;
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    return lines;
}

} // namespace

// Where the program takes clients and control connections: both families on one port by
// default, one address when told.
class TestListen : public QObject {
    Q_OBJECT

private slots:
    void bothFamiliesOnOnePort();
    void oneAddress_data();
    void oneAddress();
    void addressNotOnTheMachine();
    void controlChannelOnBothLoopbacks();
    void controlChannelBeyondTheLoopback_data();
    void controlChannelBeyondTheLoopback();
    void controlPortTakenOnIpv6Loopback();
};

void TestListen::bothFamiliesOnOnePort() {
    QProcess server;
    ServerProcess::startOnly(server, {"--port", "0"});
    const quint16 port = ServerProcess::waitForReadiness(server); // listening on 0.0.0.0:PORT
    QVERIFY(port != 0);
    QVERIFY(!firstLine(v4, port).isEmpty());
    if (!machineHas(v6))
        QSKIP("no ::1 here: IPv4 alone");
    QVERIFY(!firstLine(v6, port).isEmpty());
    server.kill();
    QVERIFY(server.waitForFinished(10000));
}

void TestListen::oneAddress_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("ready"); // the readiness line up to the port
    QTest::addColumn<QList<QHostAddress>>("served");
    QTest::addColumn<QList<QHostAddress>>("refused");
    QList<QHostAddress> elsewhere;
#ifdef Q_OS_LINUX
    elsewhere << other;
#endif
    QTest::newRow("IPv4 loopback") << "127.0.0.1" << QByteArray("listening on 127.0.0.1:")
                                   << QList<QHostAddress>{v4} << elsewhere + QList{v6};
    QTest::newRow("IPv6 loopback") << "::1" << QByteArray("listening on [::1]:")
                                   << QList<QHostAddress>{v6} << QList<QHostAddress>{v4};
    QTest::newRow("every IPv4 address") << "0.0.0.0" << QByteArray("listening on 0.0.0.0:")
                                        << elsewhere + QList{v4} << QList<QHostAddress>{v6};
    QTest::newRow("every IPv6 address, brackets")
        << "[::]" << QByteArray("listening on [::]:") << QList<QHostAddress>{v6}
        << QList<QHostAddress>{v4};
}

// --listen binds that address alone, and the readiness line names it.
void TestListen::oneAddress() {
    QFETCH(QString, address);
    QFETCH(QByteArray, ready);
    QFETCH(QList<QHostAddress>, served);
    QFETCH(QList<QHostAddress>, refused);
    if (!machineHas(v6)) {
        if (address.contains(u':'))
            QSKIP("no ::1 here");
        refused.removeAll(v6);
    }
    QProcess server;
    ServerProcess::startOnly(server, {"--port", "0", "--listen", address});
    const QByteArray line = ServerProcess::waitForLine(server);
    QVERIFY2(line.startsWith(ready), line.constData());
    const quint16 port = line.mid(ready.size()).toUShort();
    QVERIFY(port != 0);
    for (const QHostAddress& client : served)
        QVERIFY2(!firstLine(client, port).isEmpty(), qPrintable(client.toString()));
    for (const QHostAddress& client : refused)
        QVERIFY2(firstLine(client, port).isEmpty(), qPrintable(client.toString()));
    server.kill();
    QVERIFY(server.waitForFinished(10000));
}

// An address the machine does not have (TEST-NET-1): status 1, the address and the system's
// reason, before anything listens.
void TestListen::addressNotOnTheMachine() {
    QProcess server;
    ServerProcess::startOnly(server, {"--port", "0", "--listen", "192.0.2.1"});
    QVERIFY(server.waitForFinished(20000));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 1);
    QCOMPARE(server.readAllStandardOutput(), QByteArray());
    const QByteArrayList said = errorLines(server);
    QCOMPARE(said.size(), 1);
    const QByteArray start = "orvix-test-server: Failed to bind to 192.0.2.1 port 0: ";
    QVERIFY2(said[0].startsWith(start) && said[0].size() > start.size(), said[0].constData());
}

// By default the control channel takes 127.0.0.1 and ::1 on one port, and says nothing of it.
void TestListen::controlChannelOnBothLoopbacks() {
    QProcess server;
    ServerProcess::startOnly(server, {"--port", "0", "--control-port", "0"});
    const quint16 controlPort = ServerProcess::waitForControlLine(server);
    const quint16 port = ServerProcess::waitForReadiness(server);
    QVERIFY(controlPort != 0 && port != 0);
    const QByteArray expected = "port=" + QByteArray::number(port) + ' ';
    QVERIFY(status(v4, controlPort).startsWith(expected));
    if (machineHas(v6))
        QVERIFY(status(v6, controlPort).startsWith(expected));
#ifdef Q_OS_LINUX
    QVERIFY(status(other, controlPort).isEmpty()); // the loopback's own addresses only
#endif
    server.kill();
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(errorLines(server).join(" | "), QByteArray());
}

void TestListen::controlChannelBeyondTheLoopback_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("warns");
    QTest::newRow("every IPv4 address") << "0.0.0.0" << true;
    QTest::newRow("the loopback alone, no warning") << "127.0.0.1" << false;
}

// --control-listen binds that address alone (as in the container image) and, beyond the
// loopback, warns once that the channel has no authentication.
void TestListen::controlChannelBeyondTheLoopback() {
    QFETCH(QString, address);
    QFETCH(bool, warns);
    QProcess server;
    ServerProcess::startOnly(server,
                             {"--port", "0", "--control-port", "0", "--control-listen", address});
    const QByteArray control = ServerProcess::waitForLine(server);
    QVERIFY2(control.startsWith("control on " + address.toLatin1() + ':'), control.constData());
    const quint16 controlPort = control.mid(control.lastIndexOf(':') + 1).toUShort();
    const quint16 port = ServerProcess::waitForReadiness(server);
    QVERIFY(controlPort != 0 && port != 0);
    const QByteArray expected = "port=" + QByteArray::number(port) + ' ';
    QVERIFY(status(v4, controlPort).startsWith(expected));
#ifdef Q_OS_LINUX
    QCOMPARE(status(other, controlPort).startsWith(expected), warns);
#endif
    if (machineHas(v6))
        QVERIFY(status(v6, controlPort).isEmpty()); // that address alone
    server.kill();
    QVERIFY(server.waitForFinished(10000));
    const QByteArrayList said = errorLines(server);
    if (!warns) {
        QCOMPARE(said.join(" | "), QByteArray());
        return;
    }
    QVERIFY2(said.size() == 1, said.join(" | ").constData());
    QVERIFY2(said[0].startsWith("orvix-test-server: warning: the control channel listens on "
                                "0.0.0.0 port " +
                                QByteArray::number(controlPort) + " without authentication"),
             said[0].constData());
}

// Something else holding ::1 on the control port would answer a client of "localhost" in the
// channel's place: the program refuses to start rather than leave it out.
void TestListen::controlPortTakenOnIpv6Loopback() {
    QTcpServer taken;
    if (!taken.listen(v6, 0))
        QSKIP("no ::1 here");
    QTcpServer v4Side;
    if (!v4Side.listen(v4, taken.serverPort()))
        QSKIP("the port is taken on 127.0.0.1 as well");
    const QString port = QString::number(taken.serverPort());
    v4Side.close();
    QProcess server;
    ServerProcess::startOnly(server, {"--port", "0", "--control-port", port});
    QVERIFY(server.waitForFinished(20000));
    QCOMPARE(server.exitCode(), 1);
    QCOMPARE(server.readAllStandardOutput(), QByteArray());
    const QByteArrayList said = errorLines(server);
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].startsWith("orvix-test-server: Failed to bind the control channel to ::1 "
                                "port " +
                                port.toLatin1() + ": "),
             said[0].constData());
}

QTEST_GUILESS_MAIN(TestListen)
#include "tst_listen.moc"

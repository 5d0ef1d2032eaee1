// The tests that need port 4242, run while another server holds it (as the user's own server
// would next to ./test.sh): each stops at once with one clear message, instead of testing the
// other server's stream and reporting its lines as wrong.
#include "ServerProcess.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

class TestPortInUse : public QObject {
    Q_OBJECT

private slots:
    void testsStopAtOnceWithOneMessage_data();
    void testsStopAtOnceWithOneMessage();
};

void TestPortInUse::testsStopAtOnceWithOneMessage_data() {
    QTest::addColumn<QString>("program");
    QTest::newRow("tst_process") << QStringLiteral(ORVIX_TST_PROCESS);
#ifdef ORVIX_TST_STRESS
    QTest::newRow("tst_stress") << QStringLiteral(ORVIX_TST_STRESS);
#endif
#ifdef ORVIX_TST_SIGNALS
    QTest::newRow("tst_signals") << QStringLiteral(ORVIX_TST_SIGNALS);
#endif
}

void TestPortInUse::testsStopAtOnceWithOneMessage() {
    QFETCH(QString, program);
    // Another server: it streams lines of its own to whoever connects.
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::AnyIPv4, 4242));
    connect(&other, &QTcpServer::newConnection, &other, [&other] {
        while (QTcpSocket* client = other.nextPendingConnection())
            client->write(
                "61389.56118435,   Key1,       1.00,      -1.00,     100.01,    9999.00\n");
    });

    QProcess test;
    test.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    test.start(program, {});
    QVERIFY(test.waitForStarted(10000));
    QVERIFY(QTest::qWaitFor([&test] { return test.state() == QProcess::NotRunning; }, 60000));
    const QByteArray out = test.readAll();
    QVERIFY2(test.exitStatus() == QProcess::NormalExit && test.exitCode() != 0, out.constData());
    QVERIFY2(out.contains(ServerProcess::port4242InUse), out.constData());
    QVERIFY2(out.count("FAIL!") == 1, out.constData()); // nothing about a stream
    QVERIFY2(t.elapsed() < 20000, qPrintable(QString::number(t.elapsed()))); // loose: at once
}

QTEST_GUILESS_MAIN(TestPortInUse)
#include "tst_portinuse.moc"

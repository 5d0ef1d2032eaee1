#include "ServerProcess.h"
#include "TestClient.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

class TestProcess : public QObject {
    Q_OBJECT

private slots:
    void portTakenExitsWithStatus1();
    void streamsThenQuitsOnSignal_data();
    void streamsThenQuitsOnSignal();
};

void TestProcess::portTakenExitsWithStatus1() {
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::AnyIPv4, 4242));
    QProcess p;
    ServerProcess::startOnly(p);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(p.readAllStandardError().contains("Failed to bind to port 4242"));
}

void TestProcess::streamsThenQuitsOnSignal_data() {
    QTest::addColumn<int>("request");
    for (const auto& [name, request] : ServerProcess::stopRequests())
        QTest::newRow(name.constData()) << request;
}

void TestProcess::streamsThenQuitsOnSignal() {
    QFETCH(int, request);
    // Arguments the toolkit does not know have no effect.
    auto server = ServerProcess::start({"--rate", "5", "extra"});
    QVERIFY(server);

    QElapsedTimer t;
    t.start();
    TestClient first(4242);
    QVERIFY(first.connected());
    const QByteArray a = first.readLines(2, 5000); // the process's first draws
    TestClient second(4242);
    QVERIFY(second.connected());
    const QByteArray b = second.readLines(2, 5000);
    QVERIFY2(a.mid(14, 57) == ",   Key2,    4454.96,   -4454.96,     104.45,    9554.50\n" &&
                 a.mid(71 + 14, 9) == ",   Key1,",
             a.constData());
    QCOMPARE(b.mid(14, 9), QByteArray(",   Key2,"));

    // Loosely: about one line per 100 ms after the first two.
    const QByteArray more = first.readLines(200, 1000 - int(t.elapsed()) + 1000);
    const int lines = int((a + more).count('\n'));
    QVERIFY2(lines >= 10 && lines <= 30, qPrintable(QString::number(lines)));

    if (!ServerProcess::requestStop(*server, request))
        QSKIP("no console to send the event through (Wine gives a test run from CTest none); "
              "the window's quit path is tested in tst_windowclose");
    QVERIFY(server->waitForFinished(10000));
    QCOMPARE(server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(server->exitCode(), 0);
    const QByteArray err = server->readAllStandardError();
    QVERIFY2(!err.contains("QThread"), err.constData());
    while (!first.read(100).isEmpty()) {
    }
    QVERIFY(first.atEnd(2000));
}

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"

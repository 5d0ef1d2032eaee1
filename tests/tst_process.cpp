/*
 * Runs the server program as a child process and judges it from outside: by its exit status, its
 * standard error and the bytes a TCP client gets on port 4242. The cases cover a port already in
 * use, streaming until a stop request, and a start without any display. Each needs the fixed port
 * 4242, so a server left over from one case would disturb the next. The streaming and headless
 * cases therefore end by requesting a stop and checking for status 0.
 */
#include "Port4242Test.h"
#include "SampleLineCheck.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

class TestProcess : public Port4242Test {
    Q_OBJECT

private slots:
    void portTakenExitsWithStatus1();
    void streamsThenQuitsOnSignal_data();
    void streamsThenQuitsOnSignal();
    void withoutDisplayStartsHeadless_data();
    void withoutDisplayStartsHeadless();
};

void TestProcess::portTakenExitsWithStatus1() {
    QTcpServer taken;
    // Held until the test returns, so the child finds the port occupied for its whole run.
    QVERIFY(taken.listen(QHostAddress::AnyIPv4, 4242));
    QProcess p;
    ServerProcess::startOnly(p);
    QVERIFY(p.waitForFinished(10000));
    // Checked before the exit code, which QProcess defines only for a normal exit.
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
    // Arguments neither the program nor the toolkit knows, but for a "--" option, have no
    // effect.
    auto server = ServerProcess::start({"-rate", "5", "extra"});
    QVERIFY(server);

    // Started before the first client connects, so the elapsed time is never shorter than the time
    // that client has been streaming; the upper bound on lines below relies on this.
    QElapsedTimer t;
    t.start();
    TestClient first(4242);
    QVERIFY(first.connected());
    const QByteArray a = first.readLines(2, 5000); // the process's first draws
    TestClient second(4242);
    QVERIFY(second.connected());
    const QByteArray b = second.readLines(2, 5000);
    // A line is 71 bytes: 14 that are not compared here, then 57 up to and including the line
    // feed. The second line thus starts at 71 and its key field at 71 + 14 = 85.
    QVERIFY2(a.mid(14, 57) == ",   Key2,    4454.96,   -4454.96,     104.45,    9554.50\n" &&
                 a.mid(71 + 14, 9) == ",   Key1,",
             a.constData());
    // The second client's stream also opens with Key2, though the first client has already been
    // sent lines.
    QCOMPARE(b.mid(14, 9), QByteArray(",   Key2,"));

    // Loosely, as a busy machine allows: it goes on streaming, never faster than one line per
    // 100 ms after the first two.
    const QByteArray more = first.readLines(200, 1000 - int(t.elapsed()) + 1000);
    const int lines = int((a + more).count('\n'));
    // Two lines at once, one per full 100 ms, and one for rounding: after 2000 ms at most 2 + 20 +
    // 1 = 23. The 200 lines asked for above are out of reach, so the time limit ends that read.
    const qint64 mostLines = 2 + t.elapsed() / 100 + 1;
    QVERIFY2(lines >= 5 && lines <= mostLines,
             qPrintable(QStringLiteral("%1 lines in %2 ms").arg(lines).arg(t.elapsed())));

    if (!ServerProcess::requestStop(*server, request))
        QSKIP("no console to send the event through (Wine gives a test run from CTest none); "
              "the window's quit path is tested in tst_windowclose");
    QVERIFY(ServerProcess::stoppedWithStatus0(*server));
    const QByteArray err = server->readAllStandardError();
    // Qt's own warnings about threads, such as one destroyed while still running, start with this
    // word.
    QVERIFY2(!err.contains("QThread"), err.constData());
    // Takes what was sent before the stop, so that the end of the stream is looked for after the
    // last data.
    while (!first.read(100).isEmpty()) {
    }
    QVERIFY(first.atEnd(2000));
}

void TestProcess::withoutDisplayStartsHeadless_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("platformVariable"); // QT_QPA_PLATFORM, unset when empty
    QTest::addColumn<bool>("notice");
    QTest::newRow("nothing chosen") << QStringList{} << QString() << true;
    QTest::newRow("platform by argument")
        << QStringList{"-platform", "offscreen"} << QString() << false;
    QTest::newRow("platform by environment") << QStringList{} << QString("offscreen") << false;
}

// As over SSH: no display at all. Without a choice the program goes headless and says so; a
// platform chosen by the user is left alone.
void TestProcess::withoutDisplayStartsHeadless() {
#ifndef Q_OS_LINUX
    QSKIP("only Linux may lack a display; Windows always has its window system");
#endif
    QFETCH(QStringList, args);
    QFETCH(QString, platformVariable);
    QFETCH(bool, notice);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Clears whatever the machine running the test has set, so that only the row's choice reaches
    // the child.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"})
        env.remove(name);
    if (!platformVariable.isEmpty())
        env.insert("QT_QPA_PLATFORM", platformVariable);
    QProcess server;
    server.setProcessEnvironment(env);
    ServerProcess::startAsGiven(server, args);
    QVERIFY(ServerProcess::waitUntilListening(server));

    {
        TestClient client(4242);
        QVERIFY(client.connected());
        const QByteArray got = client.readLines(2, 5000);
        // Also guards the indexing below: two line feeds make split return at least three parts.
        QVERIFY2(got.count('\n') >= 2, got.constData());
        const QList<QByteArray> lines = got.split('\n');
        QVERIFY2(SampleLineCheck::wellFormed(lines[0].toStdString()), lines[0].constData());
        QVERIFY2(SampleLineCheck::wellFormed(lines[1].toStdString()), lines[1].constData());
    }

    QVERIFY(ServerProcess::requestStop(server, ServerProcess::stopRequests().first().second));
    QVERIFY(ServerProcess::stoppedWithStatus0(server));

    const QByteArray err = server.readAllStandardError();
    // Only the notice is collected, so other messages on standard error neither count nor fail the
    // test.
    QList<QByteArray> said;
    for (const QByteArray& line : err.split('\n'))
        if (line.contains("without a window"))
            said << line;
    if (!notice) {
        QVERIFY2(said.isEmpty(), said.value(0).constData());
        return;
    }
    QVERIFY2(said.size() == 1, err.constData());
    for (const char* part : {"no display", "4242", "Ctrl+C", "SIGTERM"})
        QVERIFY2(said[0].contains(part), said[0].constData());
}

// Without a GUI application object, the test itself needs no display.
QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"

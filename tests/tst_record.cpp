#include "CaptureFile.h"
#include "CaptureReader.h"
#include "ControlClient.h"
#include "ServerProcess.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// --record through the program: against the program itself and against sources in this
// process that send what a test needs, end at once, never end a line, or cannot be reached.
class TestRecord : public QObject {
    Q_OBJECT

private slots:
    void init();
    void recordsTheProgramsOwnStream();
    void sources_data();
    void sources();
    void unreachableSources_data();
    void unreachableSources();
    void stopRequestKeepsWhatCame_data();
    void stopRequestKeepsWhatCame();

private:
    QString capturePath() const { return dir->filePath(QStringLiteral("capture.cap")); }

    std::unique_ptr<QTemporaryDir> dir;
};

namespace {

// A source on 127.0.0.1 that sends `bytes` to its first client, then ends the stream or not.
class Source {
public:
    Source(const QByteArray& bytes, bool endStream) {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, bytes, endStream] {
            client = server.nextPendingConnection();
            client->write(bytes);
            if (endStream)
                client->disconnectFromHost(); // once all is written
        });
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(server.serverPort()); }
    QTcpSocket* connection() const { return client; }

private:
    QTcpServer server;
    QTcpSocket* client = nullptr;
};

struct Ended {
    int status = -1;
    QByteArrayList said; // the program's lines on standard error
};

// Runs the event loop (the sources above live in it) until the recorder has ended.
Ended waitForEnd(QProcess& recorder) {
    (void)QTest::qWaitFor([&] { return recorder.state() == QProcess::NotRunning; }, 30000);
    Ended ended;
    if (recorder.state() != QProcess::NotRunning || recorder.exitStatus() != QProcess::NormalExit)
        return ended;
    ended.status = recorder.exitCode();
    for (const QByteArray& line : recorder.readAllStandardError().split('\n'))
        if (line.startsWith("orvix-test-server: "))
            ended.said << line.mid(19).trimmed();
    return ended;
}

// The records of a capture: the lines, and whether the offsets begin at 0 and never decrease.
struct Recorded {
    bool valid = false;
    QString error;
    QByteArray source;
    qint64 startMs = 0;
    QByteArrayList lines;
    bool offsetsInOrder = true;
};

Recorded readCapture(const QString& path) {
    Recorded recorded;
    const CaptureFile capture = CaptureFile::scan(path);
    recorded.valid = capture.isValid() && capture.hasOffsets();
    recorded.error = capture.error();
    if (!recorded.valid)
        return recorded;
    recorded.source = capture.header().source;
    recorded.startMs = capture.header().startMs;
    CaptureReader reader(capture);
    CaptureReader::Record record;
    qint64 previous = 0;
    while (reader.next(record) == CaptureReader::Status::Record) {
        recorded.offsetsInOrder = recorded.offsetsInOrder && record.offsetUs >= previous &&
                                  (!recorded.lines.isEmpty() || record.offsetUs == 0);
        previous = record.offsetUs;
        recorded.lines << record.line;
    }
    return recorded;
}

} // namespace

void TestRecord::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// The capture holds exactly the lines a client of the program receives: on the virtual clock,
// those of --emit.
void TestRecord::recordsTheProgramsOwnStream() {
    const QStringList streamOptions{"--clock", "virtual", "--walks",    "own",
                                    "--seed",  "7",       "--interval", "10"};
    QProcess server;
    ServerProcess::startOnly(server,
                             streamOptions + QStringList{"--port", "0", "--control-port", "0"});
    const quint16 control = ServerProcess::waitForControlLine(server);
    const quint16 port = ServerProcess::waitForReadiness(server);
    QVERIFY(control != 0 && port != 0);
    ControlClient ctl(control);
    QVERIFY(ctl.connected());

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QProcess recorder;
    const QString source = QStringLiteral("127.0.0.1:%1").arg(port);
    ServerProcess::startOnly(recorder,
                             {"--record", source, "--out", capturePath(), "--lines", "12"});
    // Two lines at once when it connects, ten more as the clock moves on by 100 ms.
    QVERIFY(QTest::qWaitFor([&] { return ctl.status("clients") == 1; }, 20000));
    QCOMPARE(ctl.ask("advance 100"), QByteArray("ok lines=10"));
    const Ended ended = waitForEnd(recorder);
    QCOMPARE(ended.status, 0);
    QCOMPARE(ended.said, QByteArrayList{});
    QCOMPARE(recorder.readAllStandardOutput(), QByteArray());

    QProcess emitted;
    ServerProcess::startOnly(emitted, streamOptions + QStringList{"--emit", "12"});
    QVERIFY(emitted.waitForFinished(20000));
    const Recorded recorded = readCapture(capturePath());
    QVERIFY2(recorded.valid, qPrintable(recorded.error));
    QCOMPARE(recorded.source, source.toLatin1());
    QVERIFY(recorded.startMs >= before - 1000 &&
            recorded.startMs <= QDateTime::currentMSecsSinceEpoch() + 1000);
    QVERIFY(recorded.offsetsInOrder);
    QCOMPARE(recorded.lines.size(), 12);
    QCOMPARE(recorded.lines.join('\n') + '\n', emitted.readAllStandardOutput());

    QCOMPARE(ctl.ask("quit"), QByteArray("ok"));
    QVERIFY(ServerProcess::stoppedWithStatus0(server));
}

void TestRecord::sources_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("endStream");   // false: the source keeps the connection open
    QTest::addColumn<QStringList>("args"); // beside --record and --out
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArrayList>("lines"); // the records written
    QTest::addColumn<QByteArray>("says");      // the one line on standard error; empty: none

    const QByteArray megabyte(1048576, 'x');
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        if (b != '\n')
            everyByte += char(b);

    QTest::newRow("ends at once") << QByteArray() << true << QStringList{} << 0 << QByteArrayList{}
                                  << QByteArray();
    QTest::newRow("partial last line")
        << QByteArray("a\nb\r\npart") << true << QStringList{} << 0 << QByteArrayList{"a", "b\r"}
        << QByteArray("left out the last 4 bytes from 127.0.0.1:PORT: no line feed followed them");
    QTest::newRow("every byte, CR LF, TABs, empty lines")
        << everyByte + "\n\r\n\n\tx\t\n"
        << true << QStringList{} << 0 << QByteArrayList{everyByte, "\r", "", "\tx\t"}
        << QByteArray();
    QTest::newRow("a line of the largest size")
        << megabyte + "\n"
        << true << QStringList{} << 0 << QByteArrayList{megabyte} << QByteArray();
    QTest::newRow("2 MB without a line feed")
        << megabyte + megabyte << false << QStringList{} << 1 << QByteArrayList{}
        << QByteArray("127.0.0.1:PORT sent a line longer than 1048576 bytes, the limit of a "
                      "capture line; the recording ends there, with the 0 lines before it");
    QTest::newRow("a line over the limit after others")
        << "one\ntwo\n" + megabyte + "x\nthree\n"
        << false << QStringList{} << 1 << QByteArrayList{"one", "two"}
        << QByteArray("127.0.0.1:PORT sent a line longer than 1048576 bytes, the limit of a "
                      "capture line; the recording ends there, with the 2 lines before it");
    // What follows the last line asked for is no part of the recording.
    QTest::newRow("--lines") << QByteArray("a\nb\nc\npart") << false << QStringList{"--lines", "2"}
                             << 0 << QByteArrayList{"a", "b"} << QByteArray();
    QTest::newRow("--duration, partial line")
        << QByteArray("a\nb\npart") << false << QStringList{"--duration", "1"} << 0
        << QByteArrayList{"a", "b"}
        << QByteArray("left out the last 4 bytes from 127.0.0.1:PORT: no line feed followed them");
}

void TestRecord::sources() {
    QFETCH(QByteArray, sent);
    QFETCH(bool, endStream);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, says);

    Source source(sent, endStream);
    QProcess recorder;
    ServerProcess::startOnly(
        recorder, QStringList{"--record", source.address(), "--out", capturePath()} + args);
    const Ended ended = waitForEnd(recorder);
    QCOMPARE(ended.status, status);
    says.replace("127.0.0.1:PORT", source.address().toLatin1());
    QCOMPARE(ended.said, says.isEmpty() ? QByteArrayList{} : QByteArrayList{says});

    const Recorded recorded = readCapture(capturePath());
    QVERIFY2(recorded.valid, qPrintable(recorded.error));
    QCOMPARE(recorded.source, source.address().toLatin1());
    QVERIFY(recorded.offsetsInOrder);
    QCOMPARE(recorded.lines, lines);
}

void TestRecord::unreachableSources_data() {
    QTest::addColumn<QString>("source"); // PORT: a port nothing listens on
    QTest::newRow("refused") << "127.0.0.1:PORT";
    QTest::newRow("refused, IPv6") << "[::1]:PORT"; // or no IPv6 at all: the same for the user
    QTest::newRow("no such host") << "no-such-host.invalid:4242";
}

// Exit status 1, one line naming the source, and no file: an existing one stays as it was.
void TestRecord::unreachableSources() {
    QFETCH(QString, source);
    source.replace("PORT", QString::number(ServerProcess::freeLoopbackPort()));
    QFile old(capturePath());
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("the old file\n") == 13);
    old.close();

    QProcess recorder;
    ServerProcess::startOnly(recorder, {"--record", source, "--out", capturePath()});
    const Ended ended = waitForEnd(recorder);
    QCOMPARE(ended.status, 1);
    QCOMPARE(ended.said.size(), 1);
    QVERIFY2(ended.said[0].startsWith("cannot reach " + source.toLatin1() + ": "),
             ended.said[0].constData());
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("the old file\n"));
}

void TestRecord::stopRequestKeepsWhatCame_data() {
    QTest::addColumn<int>("request");
    for (const auto& [name, request] : ServerProcess::stopRequests())
        QTest::newRow(name.constData()) << request;
}

namespace {

// True once the program at the other end of `connection` has read everything sent to it: what
// is written has left this process and waits in no receive queue of the system's.
bool readByPeer(const QTcpSocket& connection) {
    if (connection.bytesToWrite() > 0)
        return false;
#ifdef Q_OS_LINUX
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const auto hexPort = [](quint16 port) {
        return ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    };
    const QByteArray peerSide = hexPort(connection.peerPort());
    const QByteArray ourSide = hexPort(connection.localPort());
    for (const QByteArray& row : table.readAll().split('\n')) {
        const QList<QByteArray> columns = row.simplified().split(' ');
        if (columns.size() > 4 && columns[1].endsWith(peerSide) && columns[2].endsWith(ourSide))
            return columns[4].endsWith(":00000000"); // its receive queue
    }
    return false;
#else
    // No such table: time enough for it, on the safe side.
    QTest::qWait(3000);
    return true;
#endif
}

} // namespace

// A stop request ends the recording with exit status 0 and the lines received so far written;
// the partial line after them is left out, and said so.
void TestRecord::stopRequestKeepsWhatCame() {
    QFETCH(int, request);
    Source source("one\ntwo\nthree\npart", false);
    QProcess recorder;
    ServerProcess::startOnly(recorder, {"--record", source.address(), "--out", capturePath()});
    QVERIFY(QTest::qWaitFor([&] { return source.connection() != nullptr; }, 20000));
    QVERIFY(QTest::qWaitFor([&] { return readByPeer(*source.connection()); }, 20000));
    if (!ServerProcess::requestStop(recorder, request)) {
        recorder.kill();
        recorder.waitForFinished(5000);
        QSKIP("no console to send the event through (Wine gives a test run from CTest none)");
    }
    const Ended ended = waitForEnd(recorder);
    QCOMPARE(ended.status, 0);
    QCOMPARE(ended.said,
             QByteArrayList{"left out the last 4 bytes from " + source.address().toLatin1() +
                            ": no line feed followed them"});
    const Recorded recorded = readCapture(capturePath());
    QVERIFY2(recorded.valid, qPrintable(recorded.error));
    QCOMPARE(recorded.lines, (QByteArrayList{"one", "two", "three"}));
}

QTEST_GUILESS_MAIN(TestRecord)
#include "tst_record.moc"

#include "ControlClient.h"
#include "ControlServer.h"
#include "FaultDraws.h"
#include "RawSocket.h"
#include "ReplayLineSource.h"
#include "ServerFixture.h"
#include "ServerGui.h"
#include "SimpleServer.h"
#include "StreamPreview.h"
#include "VirtualClock.h"

#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <mutex>

// Replays through real sockets, on the virtual clock: every client gets the capture's bytes,
// advances move through it exactly at any speed, cap and loop, a broadcast takes a late client
// where it is, faults act on recorded lines, a file cut short ends the streams in order; the
// status line, the rate and the window say what is replayed.
class TestReplay : public QObject {
    Q_OBJECT

private slots:
    void init();
    void everyClientGetsTheCaptureByteForByte_data();
    void everyClientGetsTheCaptureByteForByte();
    void advancesMoveThroughTheCaptureExactly_data();
    void advancesMoveThroughTheCaptureExactly();
    void broadcastTakesALateClientWhereItIs();
    void faultsActOnRecordedLines_data();
    void faultsActOnRecordedLines();
    void stallAndDelayHoldRecordedLines();
    void aDropOnOneConnectionOnly();
    void fileCutShortWhileReplaying();
    void statusRateAndWindowSayWhatIsReplayed();

private:
    std::shared_ptr<ReplaySettings> replay(const QByteArray& bytes, const QString& options = {});

    std::unique_ptr<QTemporaryDir> dir;
};

namespace {

constexpr qint64 t0 = VirtualClock::defaultStartMs;
constexpr quint32 seed = 5489;
const QByteArray header = "#capture v1 source=127.0.0.1:4242 start=2026-12-16T22:37:11.123Z\n";

// The window over a core that replays, with its control channel and a watcher.
struct Fixture {
    explicit Fixture(std::shared_ptr<const ReplaySettings> replay)
        : base(StreamSettings{seed, false, t0, std::move(replay)}), gui(base.core) {
        commands = std::make_unique<ControlClient>(base.controlPort());
        watcher = std::make_unique<ControlClient>(base.controlPort());
        watching = watcher->ask("watch") == "ok";
    }
    QByteArray ask(const QByteArray& line) { return commands->ask(line); }
    QByteArray event() {
        const QByteArray line = watcher->answers(1).value(0);
        return line.startsWith('>') ? line : "not an event: " + line;
    }
    // Connects a client, and has the server take it now, at the clock's present time.
    std::unique_ptr<RawSocket> connect() {
        auto client = std::make_unique<RawSocket>(RawSocket::connectLoopback(base.port()));
        const QByteArray opened = event();
        if (!opened.startsWith(">open port=" + QByteArray::number(client->localPort())))
            qWarning("%s", opened.constData());
        return client;
    }
    // The count after "ok lines=", -1 for any other answer (one naming a stream behind).
    int advance(int ms) {
        const QByteArray answer = ask("advance " + QByteArray::number(ms));
        return answer.startsWith("ok lines=") && !answer.contains("behind") ? answer.mid(9).toInt()
                                                                            : -1;
    }

    ServerFixture base;
    ServerGui gui;
    std::unique_ptr<ControlClient> commands;
    std::unique_ptr<ControlClient> watcher;
    bool watching = false;
};

// Keeps the warnings about a replay written while it lives, from any thread, instead of writing
// them.
class WarningsKept {
public:
    WarningsKept() {
        kept = this;
        previous = qInstallMessageHandler(&WarningsKept::handle);
    }
    ~WarningsKept() {
        qInstallMessageHandler(previous);
        kept = nullptr;
    }
    QStringList taken() {
        const std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type != QtWarningMsg || !text.startsWith(QLatin1String("The replay")))
            return kept->previous(type, context, text);
        const std::lock_guard<std::mutex> lock(kept->mutex);
        kept->lines << text;
    }
    static inline WarningsKept* kept = nullptr;
    QtMessageHandler previous = nullptr;
    std::mutex mutex;
    QStringList lines;
};

// "offset<TAB>line" records; the lines are their numbers unless given.
QByteArray capture(const QList<qint64>& offsets, const QByteArrayList& lines = {}) {
    QByteArray bytes = header;
    for (qsizetype i = 0; i < offsets.size(); ++i)
        bytes += QByteArray::number(offsets[i]) + "\t" +
                 (lines.isEmpty() ? QByteArray::number(i) : lines[i]) + "\n";
    return bytes;
}

// What a client receives of a capture: every record's bytes with a line feed.
QByteArray replayed(const QByteArray& file) {
    QByteArray out;
    const QByteArrayList lines = file.split('\n');
    for (qsizetype i = 1; i + 1 < lines.size(); ++i)
        if (!lines[i].startsWith('#'))
            out += lines[i].mid(lines[i].indexOf('\t') + 1) + '\n';
    return out;
}

} // namespace

void TestReplay::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// Options as words: "speed=2.5 gap=2 loops=2 broadcast" (gap in ms).
std::shared_ptr<ReplaySettings> TestReplay::replay(const QByteArray& bytes,
                                                   const QString& options) {
    const QString path = dir->filePath(QStringLiteral("recorded.cap"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    file.close();
    auto settings = std::make_shared<ReplaySettings>();
    settings->capture = CaptureFile::scan(path);
    std::optional<qint64> gapUs;
    for (const QString& option : options.split(' ', Qt::SkipEmptyParts)) {
        const QString value = option.section('=', 1);
        if (option.startsWith("speed="))
            settings->speed = ReplaySpeed::parse(value.toLatin1()).value();
        else if (option.startsWith("gap="))
            gapUs = value.toLongLong() * 1000;
        else if (option.startsWith("loops="))
            settings->loops = value.toLongLong();
        else if (option == "broadcast")
            settings->mode = ReplaySettings::Mode::Broadcast;
    }
    QString why;
    settings->timeline =
        ReplayTimeline::build(settings->capture, gapUs,
                              settings->mode == ReplaySettings::Mode::Broadcast, why)
            .value();
    return settings;
}

void TestReplay::everyClientGetsTheCaptureByteForByte_data() {
    QTest::addColumn<QByteArray>("file");
    // The program's own lines as a recording of it holds them, 100 ms apart.
    StreamPreview walks(seed, 100, t0);
    QList<qint64> offsets;
    QByteArrayList lines;
    for (int i = 0; i < 40; ++i) {
        offsets << i * 100000;
        lines << walks.nextLine().chopped(1);
    }
    QTest::newRow("sample lines") << capture(offsets, lines);
    QTest::newRow("CR LF line ends")
        << capture({0, 5, 5, 250000}, {"$GPGGA,1\r", "$GPRMC,2\r", "\r", "last\r"});
    // Every byte there is but the line feed, a TAB within a line, empty lines.
    QByteArray every;
    for (int b = 0; b < 256; ++b)
        if (b != '\n')
            every += char(b);
    QTest::newRow("any bytes") << capture({0, 1, 2, 3, 1000},
                                          {every, "", "a\tb\tc", every.right(100), ""});
    // A plain list goes at the interval: here all of it within the advance.
    QTest::newRow("a plain list") << QByteArray("first\r\n\nthird\tx\nno line feed");
}

// Three clients in own mode, connected before the clock moves: each gets every record whole,
// in order, byte for byte, then the end of its stream in order; what --emit would write is the
// same.
void TestReplay::everyClientGetsTheCaptureByteForByte() {
    QFETCH(QByteArray, file);
    const auto settings = replay(file);
    QVERIFY2(settings->capture.isValid(), qPrintable(settings->capture.error()));
    const QByteArray expected = settings->capture.hasOffsets()
                                    ? replayed(file)
                                    : QByteArray("first\r\n\nthird\tx\nno line feed\n");
    Fixture f(settings);
    QVERIFY(f.base.listening && f.watching);
    std::vector<std::unique_ptr<RawSocket>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(f.connect());
    QVERIFY(f.advance(5000) > 0);
    for (const auto& client : clients) {
        const RawSocket::Ending got = client->readToEnd(5000);
        QCOMPARE(got.received, expected);
        QVERIFY(got.ended && !got.reset);
    }
    StreamPreview preview(std::make_unique<ReplayLineSource>(settings, t0 * 1000, 100, "--emit"),
                          100, t0);
    QByteArray emitted;
    for (QByteArray line; !(line = preview.nextLine()).isEmpty();)
        emitted += line;
    QCOMPARE(emitted, expected);
}

void TestReplay::advancesMoveThroughTheCaptureExactly_data() {
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("steps"); // "MS:LINES" advances; "pause", "resume"; "end": FIN
    // Records at 0, 1, 1.5, 10 and 60 ms; a line due within a millisecond falls due at its end.
    QTest::newRow("as recorded") << ""
                                 << "1:1 1:1 7:0 1:1 49:0 1:1 end";
    QTest::newRow("faster") << "speed=2.5"
                            << "1:2 3:1 20:1 end";
    QTest::newRow("slower") << "speed=0.5"
                            << "3:2 16:0 1:1 100:1 end";
    // Capped at 2 ms: 0, 1, 1.5, 3.5 and 5.5 ms.
    QTest::newRow("capped") << "gap=2"
                            << "2:2 1:0 1:1 2:1 end";
    // The seam is the mean wait, 15 ms: the second loop at 75, 76, 76.5, 85 and 135 ms.
    QTest::newRow("two loops") << "loops=2"
                               << "60:4 15:1 2:2 58:2 end";
    // Capped at 2 ms and twice as fast, with a seam of 1.375 ms: the first loop at 0, 0.5,
    // 0.75, 1.75 and 2.75 ms, the second at 3.4375, 3.9375, 4.1875, 5.1875 and 6.1875 ms.
    QTest::newRow("two loops, capped, faster") << "loops=2 gap=2 speed=2"
                                               << "1:2 1:1 1:1 1:2 1:1 1:1 1:1 end";
    // Lines due while paused follow on resume; the clock's time is not held up by the pause.
    QTest::newRow("paused") << ""
                            << "pause 20:0 resume 0:3 50:1 end";
}

void TestReplay::advancesMoveThroughTheCaptureExactly() {
    QFETCH(QString, options);
    QFETCH(QString, steps);
    const QByteArray file = capture({0, 1000, 1500, 10000, 60000});
    const auto settings = replay(file, options);
    Fixture f(settings);
    const std::unique_ptr<RawSocket> client = f.connect();
    QByteArrayList expected = replayed(file).split('\n');
    expected.removeLast();
    const QByteArrayList once = expected;
    for (qint64 loop = 1; loop < settings->loops; ++loop)
        expected += once;
    int next = 1; // the record at 0 came as the client connected
    QCOMPARE(client->readLines(1, 5000), expected[0] + '\n');
    for (const QString& step : steps.split(' ')) {
        if (step == "pause" || step == "resume") {
            QCOMPARE(f.ask(step.toLatin1()), QByteArray("ok"));
            continue;
        }
        if (step == "end") {
            QCOMPARE(next, expected.size());
            const RawSocket::Ending ending = client->readToEnd(5000);
            QVERIFY(ending.ended && !ending.reset && ending.received.isEmpty());
            continue;
        }
        const int lines = step.section(':', 1).toInt();
        const int ms = step.section(':', 0, 0).toInt();
        if (ms > 0)
            QCOMPARE(f.advance(ms), lines);
        QByteArray due;
        for (int i = 0; i < lines; ++i)
            due += expected.value(next++) + '\n';
        QCOMPARE(client->readLines(lines, 5000), due);
        QCOMPARE(client->readAvailable(0), QByteArray()); // nothing ahead of its time
    }
}

// One timeline from the start: a client that joins late begins with the record due as it
// joins; one that comes after the end gets nothing, and the end of its stream.
void TestReplay::broadcastTakesALateClientWhereItIs() {
    const QByteArray file = capture({0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000});
    Fixture f(replay(file, "broadcast"));
    const std::unique_ptr<RawSocket> early = f.connect();
    QCOMPARE(f.advance(5), 5);
    QCOMPARE(early->readLines(6, 5000), QByteArray("0\n1\n2\n3\n4\n5\n"));
    const std::unique_ptr<RawSocket> late = f.connect(); // at 5 ms: record 5 is due now
    QCOMPARE(late->readLines(1, 5000), QByteArray("5\n"));
    QCOMPARE(f.advance(2), 4);
    QCOMPARE(early->readLines(2, 5000), QByteArray("6\n7\n"));
    QCOMPARE(late->readLines(2, 5000), QByteArray("6\n7\n"));
    QCOMPARE(f.advance(10), 4);
    for (const RawSocket* client : {early.get(), late.get()}) {
        const RawSocket::Ending ending = client->readToEnd(5000);
        QCOMPARE(ending.received, QByteArray("8\n9\n"));
        QVERIFY(ending.ended && !ending.reset);
    }
    const std::unique_ptr<RawSocket> after = f.connect();
    const RawSocket::Ending nothing = after->readToEnd(5000);
    QVERIFY(nothing.ended && !nothing.reset && nothing.received.isEmpty());
}

void TestReplay::faultsActOnRecordedLines_data() {
    QTest::addColumn<QByteArray>("request"); // armed on all before the client connects
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<bool>("ends");
    // CR LF lines, one of them empty but for its CR, as a source that ends its lines so sends.
    const QByteArrayList l{"$A,1\r\n", "$B,22\r\n", "$C,333\r\n", "\r\n", "$E,5\r\n"};
    const QByteArray before = l[0] + l[1];
    const QByteArray after = l[3] + l[4];
    const FaultDraws draws(seed, 1, 1, 3); // fault 1, connection 1, line 3
    QByteArray corrupted = l[2];
    const int place = draws.corruptPlace(int(corrupted.size()));
    corrupted[place] = draws.corruptByte(corrupted[place]);
    QTest::newRow("drop") << QByteArray("drop after=3") << before + after << false;
    QTest::newRow("dup") << QByteArray("dup after=3") << before + l[2] + l[2] + after << false;
    QTest::newRow("corrupt") << QByteArray("corrupt after=3") << before + corrupted + after
                             << false;
    QTest::newRow("cut, half") << QByteArray("cut after=3") << before + l[2].left(4) << true;
    QTest::newRow("cut 2") << QByteArray("cut 2 after=3") << before + l[2].left(2) << true;
    QTest::newRow("close") << QByteArray("close after=3") << before + l[2] << true;
    QTest::newRow("garbage") << QByteArray("garbage 30 after=3") << before + draws.garbage(30)
                             << true;
    QTest::newRow("slice") << QByteArray("slice 3 gap=0 after=3") << before + l[2] + after << false;
    QTest::newRow("reset") << QByteArray("reset after=3") << before << true;
}

// Every kind, on line 3 of a recording: that line changed and nothing else; the watcher and
// `client PORT` tell what fired on which line.
void TestReplay::faultsActOnRecordedLines() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, received);
    QFETCH(bool, ends);
    const QByteArray file =
        capture({0, 1000, 2000, 3000, 4000}, {"$A,1\r", "$B,22\r", "$C,333\r", "\r", "$E,5\r"});
    Fixture f(replay(file, "loops=1"));
    QCOMPARE(f.ask("fault " + request), QByteArray("ok id=1"));
    const std::unique_ptr<RawSocket> client = f.connect();
    const QByteArray port = QByteArray::number(client->localPort());
    QVERIFY(f.advance(10) >= 0);
    const RawSocket::Ending got = client->readToEnd(5000);
    QCOMPARE(got.received, received);
    QVERIFY(got.ended); // by the fault, or at the end of the replay
    // A reset shows as an error on the next read, or where the system reports it as the end of
    // the stream instead (Wine), on the next write.
    const QByteArray kind = request.left(request.indexOf(' '));
    QCOMPARE(got.reset || client->send("x", 1) < 0, kind == "reset");
    QCOMPARE(f.event(), ">fault id=1 port=" + port + " n=1 kind=" + kind + " line=3");
    QCOMPARE(f.event(), ">close port=" + port + " n=1 reason=" + (ends ? "fault" : "end"));
    const QByteArray summary = f.ask("client " + port);
    QVERIFY2(summary.endsWith(" fired=1 last=" + kind + "@3 state=closed"), summary.constData());
}

// A stall on line 3 holds it and what follows until it ends, then the records due meanwhile
// follow at once; a delay holds each record from line 2 on for its time after it was due.
void TestReplay::stallAndDelayHoldRecordedLines() {
    const QByteArray file = capture({0, 1000, 2000, 3000, 4000, 5000, 6000, 7000});
    {
        Fixture f(replay(file));
        QCOMPARE(f.ask("fault stall 5 after=3"), QByteArray("ok id=1"));
        const std::unique_ptr<RawSocket> client = f.connect();
        QVERIFY(f.advance(6) >= 0); // the stall fired at 2 ms, and holds until 7 ms
        QCOMPARE(client->readLines(2, 5000), QByteArray("0\n1\n"));
        QCOMPARE(client->readAvailable(100), QByteArray());
        QVERIFY(f.advance(1) >= 0);
        QCOMPARE(client->readToEnd(5000).received, QByteArray("2\n3\n4\n5\n6\n7\n"));
    }
    Fixture f(replay(file));
    QCOMPARE(f.ask("fault delay 3 after=2"), QByteArray("ok id=1"));
    const std::unique_ptr<RawSocket> client = f.connect();
    QCOMPARE(client->readLines(1, 5000), QByteArray("0\n"));
    QVERIFY(f.advance(3) >= 0); // lines 2 and 3 are due at 1 and 2 ms, and leave at 4 and 5
    QCOMPARE(client->readAvailable(100), QByteArray());
    QVERIFY(f.advance(2) >= 0);
    QCOMPARE(client->readLines(2, 5000), QByteArray("1\n2\n"));
    QCOMPARE(client->readAvailable(100), QByteArray());
    QVERIFY(f.advance(10) >= 0);
    QCOMPARE(client->readToEnd(5000).received, QByteArray("3\n4\n5\n6\n7\n"));
}

// A fault aimed at the next connection: the first client lacks exactly the record it hit, the
// second has them all.
void TestReplay::aDropOnOneConnectionOnly() {
    QList<qint64> offsets;
    for (int i = 0; i < 200; ++i)
        offsets << i * 10000;
    const QByteArray file = capture(offsets);
    Fixture f(replay(file));
    QCOMPARE(f.ask("fault drop after=100 on next 1"), QByteArray("ok id=1"));
    const std::unique_ptr<RawSocket> first = f.connect();
    const std::unique_ptr<RawSocket> second = f.connect();
    QVERIFY(f.advance(2000) >= 0);
    const QByteArray whole = replayed(file);
    QByteArray lacking = whole;
    lacking.replace("\n99\n", "\n"); // record 100, the line that reads "99"
    QCOMPARE(first->readToEnd(5000).received, lacking);
    QCOMPARE(second->readToEnd(5000).received, whole);
}

// The file cut short in the middle of a line while it is replayed: each stream ends in order
// after the whole records it could read, with one warning; the program serves on.
void TestReplay::fileCutShortWhileReplaying() {
    QList<qint64> offsets;
    for (int i = 0; i < 20000; ++i) // several of a reader's chunks
        offsets << i * 1000;
    const QByteArray file = capture(offsets);
    const auto settings = replay(file);
    Fixture f(settings);
    std::vector<std::unique_ptr<RawSocket>> clients;
    for (int i = 0; i < 2; ++i)
        clients.push_back(f.connect());
    QVERIFY(f.advance(5) > 0);
    QFile cut(settings->capture.path());
    QVERIFY(cut.resize(file.size() / 2 + 3)); // in the middle of a line
    // The warnings come from the streams' threads: kept as they come and matched here, since
    // matching them there (QTest::ignoreMessage with a pattern) runs the pattern's engine on
    // threads the toolkit did not start, which it does not clean up after on Windows.
    WarningsKept warnings;
    QVERIFY(f.advance(20000) >= 0);
    const QByteArray whole = replayed(file);
    for (const auto& client : clients) {
        const RawSocket::Ending got = client->readToEnd(5000);
        QVERIFY(got.ended && !got.reset);
        QVERIFY(got.received.endsWith('\n') && got.received.size() < whole.size());
        QVERIFY(whole.startsWith(got.received));
    }
    // A client that comes now reads what is left of the file, then the end of its stream.
    const std::unique_ptr<RawSocket> late = f.connect();
    QVERIFY(f.advance(20000) >= 0);
    const RawSocket::Ending got = late->readToEnd(5000);
    QVERIFY(got.ended && !got.reset && whole.startsWith(got.received));
    QVERIFY(f.ask("status").startsWith("port="));
    const QRegularExpression warning(
        "^The replay for client port \\d+ ends here: .*recorded.cap:\\d+: .*the file has changed "
        "since it was checked$");
    const QStringList said = warnings.taken();
    QCOMPARE(said.size(), 3); // once for each stream
    for (const QString& line : said)
        QVERIFY2(warning.match(line).hasMatch(), qPrintable(line));
}

// The status line names what is replayed, after the lines sent; rate is refused for a capture,
// whose lines have their times, and its box is disabled, saying why; a plain list keeps both.
void TestReplay::statusRateAndWindowSayWhatIsReplayed() {
    {
        Fixture f(replay(capture({0, 1000, 2000}), "speed=2.5 loops=3 broadcast"));
        const QRegularExpression status(
            "^port=\\d+ rate=100 paused=false clients=0 lines=0 source=replay file=recorded.cap "
            "records=3 speed=2.5 loop=3 mode=broadcast seed=5489 walks=shared clock=virtual "
            "time=60000.50000000 faults=0 fired=0$");
        QVERIFY2(status.match(f.ask("status")).hasMatch(), f.ask("status").constData());
        const QByteArray refused = f.ask("rate 50");
        QVERIFY2(refused.startsWith("error: ") && refused.contains("--speed"), refused.constData());
        QCOMPARE(f.base.core.rate(), 100);
        auto* box = f.gui.findChild<QSpinBox*>(QStringLiteral("ratebox"));
        QVERIFY(!box->isEnabled());
        QVERIFY(box->toolTip().contains("--speed"));
        QVERIFY(f.gui.findChild<QLabel*>(QStringLiteral("statusline"))
                    ->text()
                    .contains("Replaying recorded.cap (3 records, 2.5x)"));
    }
    {
        Fixture f(replay("a\nb\n", "loops=0"));
        QVERIFY(f.ask("status").contains(
            " lines=0 source=replay file=recorded.cap records=2 speed=1 loop=0 mode=own seed="));
        QCOMPARE(f.ask("rate 50"), QByteArray("ok"));
        QVERIFY(f.gui.findChild<QSpinBox*>(QStringLiteral("ratebox"))->isEnabled());
        QVERIFY(f.gui.findChild<QLabel*>(QStringLiteral("statusline"))
                    ->text()
                    .contains("Replaying recorded.cap (2 lines, one every interval)"));
    }
    // Without a replay, the status line is what it always was.
    ServerFixture walks(StreamSettings{seed, false, t0});
    ControlClient control(walks.controlPort());
    QCOMPARE(control.ask("status"),
             "port=" + QByteArray::number(walks.port()) +
                 " rate=100 paused=false clients=0 lines=0 seed=5489 walks=shared "
                 "clock=virtual time=60000.50000000 faults=0 fired=0");
}

QTEST_MAIN(TestReplay)
#include "tst_replay.moc"

#include "ClientSocket.h"
#include "LoopbackPair.h"
#include "ReplayLineSource.h"
#include "StreamPreview.h"
#include "StreamSocketDevice.h"
#include "TestClock.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A replay without sockets: the speed as typed, when each record is due (speed, capped waits,
// loops and their seam, a plain list at the interval), where a client joins a broadcast, a file
// that changes under it; and a stream on the real clock that sends every record due at once.
class TestReplaySource : public QObject {
    Q_OBJECT

private slots:
    void init();
    void speeds_data();
    void speeds();
    void speedScalesBothWays();
    void dueTimes_data();
    void dueTimes();
    void joiningABroadcast_data();
    void joiningABroadcast();
    void joiningFarIntoALongCapture_data();
    void joiningFarIntoALongCapture();
    void fileCutShortWhileReplayed();
    void realClockPassSendsEveryRecordDue();

private:
    QString write(const QByteArray& bytes);
    std::shared_ptr<ReplaySettings> settings(const QByteArray& bytes, const QString& options);

    std::unique_ptr<QTemporaryDir> dir;
};

namespace {

const QByteArray header = "#capture v1 source=127.0.0.1:4242 start=2026-12-16T22:37:11.123Z\n";
constexpr qint64 t0Us = 1677326400000000; // a whole millisecond
constexpr int intervalMs = 100;

// "offset<TAB>line" records of a capture, the line the record's number.
QByteArray capture(const QList<qint64>& offsets) {
    QByteArray bytes = header;
    for (qsizetype i = 0; i < offsets.size(); ++i)
        bytes += QByteArray::number(offsets[i]) + "\t" + QByteArray::number(i) + "\n";
    return bytes;
}

// Every line of a source as a stream on a clock that stands still takes them, to its end or
// `most`: "DUE:LINE", DUE in µs from `startUs`.
QStringList schedule(LineSource& source, qint64 startUs, int most = 100) {
    QStringList out;
    qint64 due = source.firstDueUs(startUs);
    for (quint64 n = 1; int(n) <= most && source.hasLine(n); ++n) {
        QByteArray line;
        if (!source.appendLine(line, n, 0))
            return out << "appendLine refused a line hasLine promised";
        if (!line.endsWith('\n'))
            return out << "no line feed";
        line.chop(1);
        out << QStringLiteral("%1:%2").arg(due - startUs).arg(QString::fromLatin1(line));
        due = source.nextDueUs(n, due, due, intervalMs);
    }
    return out;
}

// The same as schedule(), taken as a stream on the virtual clock takes them: in batches of
// `batchBytes` (a batch holds one line at least). The due times are those after each batch,
// so with more than one line a batch only the lines are compared.
QStringList batchedSchedule(LineSource& source, qint64 startUs, int most, qsizetype batchBytes) {
    QStringList out;
    ReachingClock clock(startUs / 1000);
    qint64 due = source.firstDueUs(startUs);
    quint64 n = 1;
    while (int(n) <= most && source.hasLine(n)) {
        QByteArray batch = "kept";
        const quint64 first = n;
        const qint64 batchDue = due;
        const bool more = source.appendDueLines(batch, n, due, clock, intervalMs, batchBytes);
        if (!batch.startsWith("kept") || !batch.endsWith('\n') || n == first)
            return out << "a batch lost what it held, or ended without a whole line";
        const QList<QByteArray> lines = batch.sliced(4).chopped(1).split('\n');
        if (lines.size() != qsizetype(n - first))
            return out << "a batch counted other than the lines it took";
        for (const QByteArray& line : lines) {
            const QString dueText = batchBytes == 1 ? QString::number(batchDue - startUs) : "-";
            out << QStringLiteral("%1:%2").arg(dueText, QString::fromLatin1(line));
        }
        if (!more)
            break;
    }
    while (out.size() > most)
        out.removeLast();
    return out;
}

} // namespace

void TestReplaySource::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

QString TestReplaySource::write(const QByteArray& bytes) {
    static int files = 0;
    const QString path = dir->filePath(QStringLiteral("capture%1.txt").arg(++files));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Options as words: "speed=2.5 gap=2 loops=2 broadcast" (gap in ms).
std::shared_ptr<ReplaySettings> TestReplaySource::settings(const QByteArray& bytes,
                                                           const QString& options) {
    auto replay = std::make_shared<ReplaySettings>();
    replay->capture = CaptureFile::scan(write(bytes));
    std::optional<qint64> gapUs;
    for (const QString& option : options.split(' ', Qt::SkipEmptyParts)) {
        const QString value = option.section('=', 1);
        if (option.startsWith("speed="))
            replay->speed = ReplaySpeed::parse(value.toLatin1()).value();
        else if (option.startsWith("gap="))
            gapUs = value.toLongLong() * 1000;
        else if (option.startsWith("loops="))
            replay->loops = value.toLongLong();
        else if (option == "broadcast")
            replay->mode = ReplaySettings::Mode::Broadcast;
    }
    QString why;
    replay->timeline = ReplayTimeline::build(replay->capture, gapUs,
                                             replay->mode == ReplaySettings::Mode::Broadcast, why)
                           .value();
    return replay;
}

void TestReplaySource::speeds_data() {
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QByteArray>("text"); // empty: refused
    for (const auto& [typed, text] :
         std::initializer_list<std::pair<const char*, const char*>>{{"1", "1"},
                                                                    {"0.5", "0.5"},
                                                                    {"2.5", "2.5"},
                                                                    {"1000", "1000"},
                                                                    {"1000.000000", "1000"},
                                                                    {"0.000001", "0.000001"},
                                                                    {"007.50", "7.5"},
                                                                    {"0.333333", "0.333333"},
                                                                    {"0", ""},
                                                                    {"0.0", ""},
                                                                    {"0.0000001", ""},
                                                                    {"1000.000001", ""},
                                                                    {"1001", ""},
                                                                    {"99999999999999999999", ""},
                                                                    {"", ""},
                                                                    {".5", ""},
                                                                    {"5.", ""},
                                                                    {"1e3", ""},
                                                                    {"-1", ""},
                                                                    {"+1", ""},
                                                                    {" 1", ""},
                                                                    {"1,5", ""},
                                                                    {"fast", ""}})
        QTest::newRow(*typed ? typed : "empty") << QByteArray(typed) << QByteArray(text);
}

void TestReplaySource::speeds() {
    QFETCH(QByteArray, typed);
    QFETCH(QByteArray, text);
    const std::optional<ReplaySpeed> speed = ReplaySpeed::parse(typed);
    QCOMPARE(speed ? speed->text() : QByteArray(), text);
}

// Recorded time to real time and back: a joiner's target is never before the time it joins.
void TestReplaySource::speedScalesBothWays() {
    const ReplaySpeed third = ReplaySpeed::parse("3").value();
    QCOMPARE(third.realUs(1000), 333);
    QCOMPARE(third.recordedUsReaching(333), 999);
    QCOMPARE(third.recordedUsReaching(334), 1002);
    const ReplaySpeed slow = ReplaySpeed::parse("0.4").value();
    QCOMPARE(slow.realUs(1000), 2500);
    QCOMPARE(slow.recordedUsReaching(2501), 1001);
    for (const char* typed : {"1", "3", "0.4", "2.5", "0.000001", "1000", "0.333333"}) {
        const ReplaySpeed speed = ReplaySpeed::parse(typed).value();
        for (const qint64 real :
             {qint64(0), qint64(1), qint64(999), qint64(123456789), qint64(86400000000)}) {
            const qint64 recorded = speed.recordedUsReaching(real);
            QVERIFY2(speed.realUs(recorded) >= real, typed);
            QVERIFY2(recorded == 0 || speed.realUs(recorded - 1) < real, typed);
        }
    }
    // Beyond what a time can hold: never reached, rather than wrapped round.
    const qint64 never = std::numeric_limits<qint64>::max();
    QCOMPARE(ReplaySpeed::parse("0.000001")->realUs(CaptureFormat::maxOffsetUs), never);
}

void TestReplaySource::dueTimes_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QStringList>("expected"); // "DUE_US:LINE", to the end (at most 12)

    const auto row = [](const char* name, const QByteArray& file, const char* options,
                        const QString& expected) {
        QTest::newRow(name) << file << QString::fromLatin1(options)
                            << expected.split(' ', Qt::SkipEmptyParts);
    };
    const QByteArray bursts = capture({0, 1500, 1500, 10000});
    row("as recorded, records together", bursts, "", "0:0 1500:1 1500:2 10000:3");
    row("a late first offset counts from itself", capture({500, 700, 700}), "", "0:0 200:1 200:2");
    row("faster", capture({0, 1000, 10000}), "speed=2.5", "0:0 400:1 4000:2");
    row("slower", capture({0, 1000, 10000}), "speed=0.5", "0:0 2000:1 20000:2");
    row("a third: rounded down from the recording's time, not from the last wait",
        capture({0, 1000, 2000, 3000}), "speed=3", "0:0 333:1 666:2 1000:3");
    // The cap shortens that wait, and so moves every later record earlier.
    row("capped waits", capture({0, 1000, 10000, 10500, 60000}), "gap=2",
        "0:0 1000:1 3000:2 3500:3 5500:4");
    // The seam: the mean wait between records, here (3000 - 0) / 2.
    row("two loops", capture({0, 1000, 3000}), "loops=2", "0:0 1000:1 3000:2 4500:0 5500:1 7500:2");
    row("two loops, faster", capture({0, 1000, 3000}), "loops=2 speed=2",
        "0:0 500:1 1500:2 2250:0 2750:1 3750:2");
    row("two loops, capped: the seam is the mean of the capped waits", capture({0, 1000, 10000}),
        "loops=2 gap=2", "0:0 1000:1 3000:2 4500:0 5500:1 7500:2");
    row("a seam of at least a millisecond", capture({7, 7}), "loops=3",
        "0:0 0:1 1000:0 1000:1 2000:0 2000:1");
    row("one record", capture({42}), "loops=0",
        "0:0 1000:0 2000:0 3000:0 4000:0 5000:0 6000:0 7000:0 8000:0 9000:0 10000:0 11000:0");
    row("endlessly", capture({0, 10}), "loops=0",
        "0:0 10:1 1010:0 1020:1 2020:0 2030:1 3030:0 3040:1 4040:0 4050:1 5050:0 5060:1");
    row("no records", header, "loops=0", "");
    row("comments are no records", header + "# a note\n0\ta\n#\n5\tb\n", "", "0:a 5:b");
    // A plain list: as the walks, the first line at once, the second just after, then one
    // every interval; loops go on at the interval.
    row("a plain list", "x\ny\n", "loops=2", "0:x 0:y 100000:x 200000:y");
    row("a plain list, its last line without a line feed", "x\n\nlast", "", "0:x 0: 100000:last");
}

void TestReplaySource::dueTimes() {
    QFETCH(QByteArray, file);
    QFETCH(QString, options);
    QFETCH(QStringList, expected);
    const auto replay = settings(file, options);
    QVERIFY2(replay->capture.isValid(), qPrintable(replay->capture.error()));
    for (const bool broadcast : {false, true}) {
        // A broadcast's first client, there from its start, receives the same.
        auto chosen = std::make_shared<ReplaySettings>(*replay);
        if (broadcast) {
            chosen = settings(file, options + " broadcast");
            if (!replay->capture.hasOffsets())
                continue; // a plain list's broadcast is one line every interval, tested below
        }
        ReplayLineSource source(chosen, t0Us, intervalMs, QStringLiteral("a test"));
        const bool endless = options.contains("loops=0");
        const int most = int(expected.size()) + (endless ? 0 : 1);
        QCOMPARE(schedule(source, t0Us, most), expected);
        QVERIFY(!source.endedEarly());
        // In batches, as on the virtual clock: a line a batch, and a few.
        ReplayLineSource oneABatch(chosen, t0Us, intervalMs, QStringLiteral("a test"));
        QCOMPARE(batchedSchedule(oneABatch, t0Us, most, 1), expected);
        QStringList linesOnly = expected;
        for (QString& line : linesOnly)
            line = "-:" + line.section(':', 1);
        ReplayLineSource aFewABatch(chosen, t0Us, intervalMs, QStringLiteral("a test"));
        QCOMPARE(batchedSchedule(aFewABatch, t0Us, most, 7), linesOnly);
    }
}

void TestReplaySource::joiningABroadcast_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("options");
    QTest::addColumn<qint64>("joinUs");        // after the origin
    QTest::addColumn<QStringList>("expected"); // "DUE_US:LINE", DUE after the origin

    const auto row = [](const char* name, const QByteArray& file, const char* options, qint64 join,
                        const QString& expected) {
        QTest::newRow(name) << file << QString::fromLatin1(options) << join
                            << expected.split(' ', Qt::SkipEmptyParts);
    };
    // Ten records a millisecond apart; with the seam, a loop is 10 ms.
    const QByteArray tens = capture({0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000});
    row("at the start", tens, "", 0,
        "0:0 1000:1 2000:2 3000:3 4000:4 5000:5 6000:6 7000:7 "
        "8000:8 9000:9");
    row("between records", tens, "", 7500, "8000:8 9000:9");
    row("at a record", tens, "", 8000, "8000:8 9000:9");
    row("into the next loop", tens, "loops=2", 9001,
        "10000:0 11000:1 12000:2 13000:3 14000:4 "
        "15000:5 16000:6 17000:7 18000:8 19000:9");
    row("in the last loop", tens, "loops=2", 18500, "19000:9");
    row("after the end", tens, "loops=2", 19001, "");
    row("long after the end", tens, "", 86400000000, "");
    row("endlessly, far on", tens, "loops=0", 86400000000 + 8500,
        "86400009000:9 86400010000:0 86400011000:1");
    row("faster", tens, "speed=2 loops=2", 6000,
        "6000:2 6500:3 7000:4 7500:5 8000:6 8500:7 "
        "9000:8 9500:9");
    row("slower", tens, "speed=0.5", 3000,
        "4000:2 6000:3 8000:4 10000:5 12000:6 14000:7 "
        "16000:8 18000:9");
    // Capped waits: the records lie at 0, 1000 and 3000 within a loop of 4500.
    row("capped", capture({0, 1000, 100000}), "gap=2 loops=2", 2500, "3000:2 4500:0 5500:1 7500:2");
    // A plain list: line k (from 0) at k intervals after the origin, then one every interval.
    row("a plain list", "a\nb\nc\n", "loops=2", 250000, "300000:a 400000:b 500000:c");
    row("a plain list, at a line", "a\nb\nc\n", "", 100000, "100000:b 200000:c");
    row("a plain list, after the end", "a\nb\nc\n", "loops=2", 500001, "");
}

void TestReplaySource::joiningABroadcast() {
    QFETCH(QByteArray, file);
    QFETCH(QString, options);
    QFETCH(qint64, joinUs);
    QFETCH(QStringList, expected);
    ReplayLineSource source(settings(file, options + " broadcast"), t0Us, intervalMs,
                            QStringLiteral("a test"));
    const bool endless = options.contains("loops=0");
    QStringList got = schedule(source, t0Us + joinUs, int(expected.size()) + (endless ? 0 : 1));
    // As times after the origin rather than after the join.
    for (QString& entry : got)
        entry = QString::number(entry.section(':', 0, 0).toLongLong() + joinUs) + ':' +
                entry.section(':', 1);
    QCOMPARE(got, expected);
}

void TestReplaySource::joiningFarIntoALongCapture_data() {
    QTest::addColumn<QString>("options");
    QTest::newRow("as recorded") << QString();
    QTest::newRow("capped") << QStringLiteral("gap=5");
}

// Beyond the first index entry, from the right one: a late joiner reads a few thousand
// records at most, and finds the same record a reader from the start does.
void TestReplaySource::joiningFarIntoALongCapture() {
    QFETCH(QString, options);
    // A millisecond apart, with a long wait every thousand records and every fifth record
    // together with the one before.
    const auto base = [](qint64 i) { return i * 1000 + (i / 1000) * 20000; };
    QList<qint64> offsets;
    for (qint64 i = 0; i < 3 * CaptureFile::indexStep + 100; ++i)
        offsets << (i % 5 == 1 ? base(i - 1) : base(i));
    const QByteArray file = capture(offsets);
    const auto replay = settings(file, options);
    const auto broadcast = settings(file, options + " broadcast");
    // Where each record lies, from a reader from the start.
    ReplayLineSource fromStart(replay, t0Us, intervalMs, QStringLiteral("a test"));
    const QStringList all = schedule(fromStart, t0Us, int(offsets.size()));
    QCOMPARE(all.size(), offsets.size());
    for (const qsizetype k : {qsizetype(1), qsizetype(4095), qsizetype(4096), qsizetype(4097),
                              qsizetype(9000), offsets.size() - 1}) {
        const qint64 dueUs = all[k].section(':', 0, 0).toLongLong();
        const qint64 before = all[k - 1].section(':', 0, 0).toLongLong();
        // Just after the record before it (or at it, when they lie together): this one first.
        const qint64 joinUs = before == dueUs ? dueUs : before + 1;
        ReplayLineSource joiner(broadcast, t0Us, intervalMs, QStringLiteral("a test"));
        const QStringList got = schedule(joiner, t0Us + joinUs, 1);
        const qsizetype first = before == dueUs ? all.indexOf(all[k - 1]) : k;
        QCOMPARE(got.value(0).section(':', 1), all[first].section(':', 1));
        QCOMPARE(got.value(0).section(':', 0, 0).toLongLong() + joinUs, dueUs);
    }
}

// The file cut short under a replay: the records read so far, then the end, with one warning;
// the stream ends in order rather than waiting or failing.
void TestReplaySource::fileCutShortWhileReplayed() {
    QList<qint64> offsets;
    for (int i = 0; i < 20000; ++i) // several of the reader's chunks
        offsets << i;
    const QByteArray file = capture(offsets);
    const auto replay = settings(file, "loops=0");
    ReplayLineSource source(replay, t0Us, intervalMs, QStringLiteral("client port 40112"));
    qint64 due = source.firstDueUs(t0Us);
    quint64 n = 1;
    QByteArray line;
    for (; n <= 10; ++n) {
        QVERIFY(source.hasLine(n) && source.appendLine(line, n, 0));
        due = source.nextDueUs(n, due, due, intervalMs);
    }
    QFile cut(replay->capture.path());
    QVERIFY(cut.resize(file.size() / 2));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^The replay for client port 40112 ends here: .*"
                                            "the file has changed since it was checked$"));
    for (; source.hasLine(n); ++n) {
        line.clear();
        QVERIFY(source.appendLine(line, n, 0));
        QCOMPARE(line, QByteArray::number(n - 1) + '\n'); // whole records, in their order
        due = source.nextDueUs(n, due, due, intervalMs);
    }
    QVERIFY(n < 20000);
    QVERIFY(source.endedEarly());
    QVERIFY(!source.appendLine(line, n, 0));
    // Asked again, it stays ended, without another warning.
    QCOMPARE(source.nextDueUs(n, due, due, intervalMs), due);
    QVERIFY(!source.hasLine(n));
}

// On the real clock a pass sends every record due (the walks send one a pass): records a few
// microseconds apart, or together, are not held back by the pass's minimum.
void TestReplaySource::realClockPassSendsEveryRecordDue() {
    const auto replay = settings(capture({0, 100, 100, 300, 900, 5000}), "");
    TestClock clock(t0Us / 1000);
    LoopbackPair pair = LoopbackPair::local();
    auto source = std::make_unique<ReplayLineSource>(replay, 0, intervalMs, "a test");
    source->firstDueUs(t0Us); // as the stream's thread does as it starts
    ClientSocket::Setup setup;
    setup.source = std::move(source);
    setup.callersClock = &clock;
    ClientSocket stream(std::make_unique<StreamSocketDevice>(pair.takeServer()), std::move(setup));
    stream.sendPass();
    QCOMPARE(pair.readAvailable(), QByteArray("0\n"));
    clock.advance(1); // four records are due: one pass sends them all
    stream.sendPass();
    QCOMPARE(pair.readAvailable(), QByteArray("1\n2\n3\n4\n"));
    stream.sendPass();
    QCOMPARE(pair.readAvailable(), QByteArray());
    clock.advance(4);
    stream.sendPass();
    QCOMPARE(pair.readAvailable(), QByteArray("5\n"));
    QVERIFY(stream.isFinished()); // the replay is over: the stream ends with its last record
}

QTEST_GUILESS_MAIN(TestReplaySource)
#include "tst_replaysource.moc"

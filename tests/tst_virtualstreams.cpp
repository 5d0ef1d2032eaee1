#include "ControlClient.h"
#include "ControlServer.h"
#include "LineBuilder.h"
#include "ServerFixture.h"
#include "SimpleServer.h"
#include "StreamPreview.h"
#include "TestClient.h"
#include "TestClock.h"
#include "VirtualClock.h"
#include "WalkLineSource.h"

#include <QTest>

#include <memory>

namespace {

constexpr qint64 t0 = VirtualClock::defaultStartMs;

// The window and its control channel with a virtual clock and walks of their own, on ports of
// the system's choosing; every client's stream is then known in advance.
struct Fixture {
    explicit Fixture(int interval = 100, quint32 seed = 5489)
        : base(StreamSettings{seed, true, t0}, interval), control(base.control()),
          listening(base.listening) {}
    quint16 port() const { return base.port(); }
    std::unique_ptr<TestClient> connect() { return std::make_unique<TestClient>(port()); }

    ServerFixture base;
    ControlServer& control;
    bool listening;
};

// The first `count` lines the preview gives.
QList<QByteArray> preview(int count, int interval = 100, quint32 seed = 5489) {
    StreamPreview p(seed, interval, t0);
    QList<QByteArray> lines;
    while (lines.size() < count)
        lines << p.nextLine();
    return lines;
}

QList<QByteArray> linesOf(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast(); // after the last line feed
    for (QByteArray& line : lines)
        line += '\n';
    return lines;
}

QByteArray stamp(qint64 ms) {
    QByteArray text;
    LineBuilder::appendFixed(text, LineBuilder::mjdFromMs(ms), 8, 0);
    return text;
}

} // namespace

class TestVirtualStreams : public QObject {
    Q_OBJECT

private slots:
    void batchesAndSingleLinesTakeOneWalk_data();
    void batchesAndSingleLinesTakeOneWalk();
    void advanceWritesExactlyTheLinesDue_data();
    void advanceWritesExactlyTheLinesDue();
    void pausedLinesFollowOnResumeStampedThen();
    void clientThatNeverReadsIsNamedBehind();
    void badAdvances_data();
    void badAdvances();
    void statusShowsTheClock();
};

void TestVirtualStreams::advanceWritesExactlyTheLinesDue_data() {
    QTest::addColumn<int>("step"); // ms per advance, up to 1000 in all
    QTest::newRow("one advance") << 1000;
    QTest::newRow("four steps") << 250;
    QTest::newRow("steps between due times") << 30;
}

// Two clients that connect before the clock moves get the first two lines at once, then one
// every interval up to the new time: exactly the preview's lines, however the 1000 ms are cut.
void TestVirtualStreams::advanceWritesExactlyTheLinesDue() {
    QFETCH(int, step);
    Fixture f;
    QVERIFY(f.listening);
    ControlClient control(f.control.serverPort());
    auto first = f.connect();
    auto second = f.connect();
    int lines = 0;
    for (int moved = 0; moved < 1000; moved += step) {
        const QByteArray answer = control.ask("advance " + QByteArray::number(step));
        QVERIFY2(answer.startsWith("ok lines="), answer.constData());
        lines += answer.mid(9).toInt();
    }
    // Those that fell due as the clock moved: the first two come when a client connects.
    QCOMPARE(lines, 20);
    const QList<QByteArray> expected = preview(12);
    QCOMPARE(linesOf(first->readLines(12, 5000)), expected);
    QCOMPARE(linesOf(second->readLines(12, 5000)), expected);
    QCOMPARE(first->read(50), QByteArray()); // and nothing more
}

// Lines due while paused are written on resume, each stamped with the clock's time then; the
// values and keys go on as if nothing had happened.
void TestVirtualStreams::pausedLinesFollowOnResumeStampedThen() {
    Fixture f;
    ControlClient control(f.control.serverPort());
    auto client = f.connect();
    QCOMPARE(control.ask("advance 100"), QByteArray("ok lines=1"));
    QByteArray received = client->readLines(3, 5000);
    QCOMPARE(control.ask("pause"), QByteArray("ok"));
    QCOMPARE(control.ask("advance 500"), QByteArray("ok lines=0"));
    QCOMPARE(client->read(50), QByteArray());
    QCOMPARE(control.ask("resume"), QByteArray("ok"));
    QCOMPARE(control.ask("advance 100"), QByteArray("ok lines=1")); // the held ones came on resume
    received += client->readLines(6, 5000);

    const QList<QByteArray> expected = preview(9);
    const QList<QByteArray> got = linesOf(received);
    QCOMPARE(got.size(), 9);
    for (int i = 0; i < 9; ++i) {
        // Lines 4 to 8 fell due while paused: built on resume, at 600 ms.
        const qint64 builtAt = i < 2 ? t0 : i == 2 ? t0 + 100 : i < 8 ? t0 + 600 : t0 + 700;
        QCOMPARE(got[i], stamp(builtAt) + expected[i].mid(expected[i].indexOf(',')));
    }
}

// A client that never reads must not hold the answer for ever: it comes anyway, and names it.
void TestVirtualStreams::clientThatNeverReadsIsNamedBehind() {
    Fixture f(1);
    ControlClient control(f.control.serverPort());
    TestClient stalled(f.port(), 4096);
    QVERIFY(stalled.connected());
    const QByteArray answer = control.ask("advance 3600000", 30000);
    QVERIFY2(answer.endsWith(" behind=" + QByteArray::number(stalled.port())), answer.constData());
    const qint64 written = answer.mid(9, answer.indexOf(' ', 9) - 9).toLongLong();
    QVERIFY2(written > 0 && written < 3600000, answer.constData());
}

void TestVirtualStreams::badAdvances_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("says");
    const QByteArray range = "from 1 to 86400000";
    QTest::newRow("0") << QByteArray("advance 0") << range;
    QTest::newRow("over a day") << QByteArray("advance 86400001") << range;
    QTest::newRow("negative") << QByteArray("advance -5") << range;
    QTest::newRow("fraction") << QByteArray("advance 1.5") << range;
    QTest::newRow("two values") << QByteArray("advance 1 2") << range;
}

void TestVirtualStreams::badAdvances() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, says);
    Fixture f;
    ControlClient control(f.control.serverPort());
    const QByteArray answer = control.ask(line);
    QVERIFY2(answer.startsWith("error: advance ") && answer.contains(says), answer.constData());
    QVERIFY(control.ask("status").contains(" time=60000.50000000"));
}

void TestVirtualStreams::statusShowsTheClock() {
    Fixture f(100, 7);
    ControlClient control(f.control.serverPort());
    QVERIFY(ControlClient::statusHas(
        control.ask("status"), {"seed=7", "walks=own", "clock=virtual", "time=60000.50000000"}));
    QCOMPARE(control.ask("advance 1000"), QByteArray("ok lines=0"));
    QVERIFY(control.ask("status").contains(" time=60000.50001157 "));
}

void TestVirtualStreams::batchesAndSingleLinesTakeOneWalk_data() {
    QTest::addColumn<bool>("ownGenerator");
    QTest::newRow("a generator of its own") << true;
    QTest::newRow("a shared generator") << false;
}

// Lines taken in batches, as an advance takes them, and one at a time, as where a fault may act
// on them, in turns: the same walk as one at a time throughout, whichever way the batches end.
void TestVirtualStreams::batchesAndSingleLinesTakeOneWalk() {
    QFETCH(bool, ownGenerator);
    constexpr quint32 seed = 20261217;
    SampleGenerator sharedOne(seed), sharedTwo(seed);
    const auto source = [&](SampleGenerator& shared) {
        return ownGenerator
                   ? std::make_unique<WalkLineSource>(std::make_unique<SampleGenerator>(seed))
                   : std::make_unique<WalkLineSource>(shared);
    };
    const std::unique_ptr<WalkLineSource> oneAtATime = source(sharedOne);
    const std::unique_ptr<WalkLineSource> mixed = source(sharedTwo);
    ReachingClock clock(t0);
    QByteArray expected, taken;
    quint64 number = 1;
    qint64 dueUs = t0 * 1000;
    for (int turn = 0; number <= 300; ++turn) {
        if (turn % 3 == 2) {
            QVERIFY(mixed->appendLine(taken, number, t0));
            ++number;
            continue;
        }
        // Batches of one line and of several, a line of either kind after them.
        QVERIFY(mixed->appendDueLines(taken, number, dueUs, clock, 100, turn % 2 ? 1 : 500));
    }
    for (quint64 n = 1; n < number; ++n)
        QVERIFY(oneAtATime->appendLine(expected, n, t0));
    QCOMPARE(linesOf(taken), linesOf(expected));
}

QTEST_GUILESS_MAIN(TestVirtualStreams)
#include "tst_virtualstreams.moc"

#include "ClientSocket.h"
#include "LoopbackPair.h"
#include "SampleLineCheck.h"
#include "StreamSocketDevice.h"
#include "TestClock.h"
#include "ThreadWaker.h"
#include "WalkLineSource.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A connection that takes at most `room` bytes of each write (all of it while `room` < 0), as
// one whose buffers are nearly full does.
class NarrowDevice : public StreamSocketDevice {
public:
    using StreamSocketDevice::StreamSocketDevice;
    qint64 writeBlock(const char* data, qint64 len) override {
        return StreamSocketDevice::writeBlock(data, room < 0 ? len : std::min(len, room));
    }
    qint64 room = -1;
};

// One stream driven pass by pass on a clock the test sets; the reader is a local pair, so every
// line written is readable as soon as the pass returns.
struct PacedStream {
    explicit PacedStream(int rate) : client(makeClient(rate)) {}

    std::unique_ptr<ClientSocket> makeClient(int rate) {
        auto narrow = std::make_unique<NarrowDevice>(pair.takeServer());
        device = narrow.get();
        ClientSocket::Setup setup;
        setup.datarate = rate;
        setup.source = std::make_unique<WalkLineSource>(generator);
        setup.callersClock = &clock;
        return std::make_unique<ClientSocket>(std::move(narrow), std::move(setup));
    }

    int passAt(qint64 offsetMs) {
        clock.set(t0 + offsetMs);
        client->sendPass();
        const QByteArray got = pair.readAvailable();
        received += got;
        return int(got.count('\n'));
    }

    const qint64 t0 = 1677326400000;
    TestClock clock{t0};
    SampleGenerator generator;
    LoopbackPair pair = LoopbackPair::local();
    NarrowDevice* device = nullptr;
    std::unique_ptr<ClientSocket> client;
    QByteArray received;
};

// Runs a script of passes: "T:N" runs a pass with the clock at T ms and expects N lines to
// arrive whole; "T:NxK" repeats that K times; "pause", "resume", "rate=R" and "room=B" (the
// bytes the connection takes of each write from then on, "all" for no limit) act between
// passes. Returns what went wrong, empty when nothing did.
QString runScript(PacedStream& s, const QString& script) {
    int step = 0;
    for (const QString& token : script.split(' ')) {
        ++step;
        if (token == "pause" || token == "resume") {
            s.client->setPaused(token == "pause");
            continue;
        }
        if (token.startsWith("rate=")) {
            s.client->setDatarate(token.mid(5).toInt());
            continue;
        }
        if (token.startsWith("room=")) {
            s.device->room = token.mid(5) == "all" ? -1 : token.mid(5).toLongLong();
            continue;
        }
        const QStringList parts = token.split(QRegularExpression("[:x]"));
        const int repeat = parts.size() > 2 ? parts[2].toInt() : 1;
        for (int i = 0; i < repeat; ++i) {
            const int got = s.passAt(parts[0].toLongLong());
            if (got != parts[1].toInt())
                return QStringLiteral("step %1 (%2), repeat %3: %4 lines")
                    .arg(step)
                    .arg(token)
                    .arg(i + 1)
                    .arg(got);
        }
    }
    return QString();
}

// The lines without their time stamps.
QList<QByteArray> valuesOf(const QByteArray& lines) {
    QList<QByteArray> out;
    for (const QByteArray& line : lines.split('\n'))
        if (!line.isEmpty())
            out << line.mid(line.indexOf(','));
    return out;
}

// A clock that moves only when the stream sleeps or waits, and records how it did: "sleep N"
// (µs on the monotonic clock) and "wait D" (until wall-clock ms D). A wait runs to its due time
// unless `wakeEarlyByUs` > 0, when it ends that long before it, as a stop or a wake would.
class RecordingClock : public StreamClock {
public:
    qint64 wallMs() const override { return wall / 1000; }
    qint64 wallUs() const override { return wall; }
    qint64 monoUs() const override { return mono; }
    void sleepAtLeastUs(int us) override {
        calls << QStringLiteral("sleep %1").arg(us);
        pass(us);
    }
    void waitUntilWallUs(ThreadWaker&, qint64 dueUs) override {
        calls << QStringLiteral("wait %1").arg(dueUs / 1000);
        pass(std::max<qint64>(0, dueUs - wall - wakeEarlyByUs));
    }
    void pass(qint64 us) {
        wall += us;
        mono += us;
    }

    qint64 wall = 0;
    qint64 mono = 0;
    qint64 wakeEarlyByUs = 0;
    QStringList calls;
};

} // namespace

class TestClientPacing : public QObject {
    Q_OBJECT

private slots:
    void schedule_data();
    void schedule();
    void heldLine_data();
    void heldLine();
    void oneMillisecondPeriodKeepsExactTime();
    void oneSleepPerPass_data();
    void oneSleepPerPass();
    void pausedPassesChangeNothing();
    void aWriteThatMeetsAGoneClientEndsTheStream();
    void sleepsWhilePausedUntilResumed();
    void stopWakesALongSleep();
    void wakerKeepsAWakeThatCameEarly();
    void wallClockJumpEndsALongSleep();
};

void TestClientPacing::schedule_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("script"); // as runScript() reads it
    QTest::newRow("first at once, second next pass, then every period")
        << 100 << "0:1 0:1 50:0 99:0 100:1 100:0 199:0 200:1 299:0 300:1";
    QTest::newRow("after a pause, one line per pass until caught up")
        << 100 << "0:1 0:1 pause 100:0 500:0x3 resume 500:1x5 500:0 599:0 600:1";
    QTest::newRow("a new period applies after the due time already set")
        << 20000 << "0:1 0:1 rate=100 100:0 19999:0 20000:1 20099:0 20100:1 20200:1";
    QTest::newRow("wall clock set forward: a burst")
        << 100 << "0:1 0:1 1000:1x10 1000:0 1099:0 1100:1";
    QTest::newRow("wall clock set back: silence until the due time")
        << 100 << "0:1 0:1 100:1 -5000:0x3 199:0 200:1";
    QTest::newRow("paused from the start: nothing until resumed")
        << 100 << "pause 0:0 5000:0 resume 5000:1 5000:1 5000:0 5100:1";
}

void TestClientPacing::schedule() {
    QFETCH(int, rate);
    QFETCH(QString, script);
    PacedStream s(rate);
    const QString failure = runScript(s, script);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestClientPacing::heldLine_data() {
    // A connection that takes only part of a line: the rest goes before anything else, and
    // lines that fall due meanwhile are dropped whole, though drawn and counted, so that the
    // keys show the gap.
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("keys"); // of the lines received, in order
    QTest::newRow("the rest goes at the next pass")
        << 100 << "0:1 0:1 room=30 100:0 room=all 150:1 200:1"
        << "2 1 2 1";
    QTest::newRow("the rest goes first, then the line due at that pass")
        << 100 << "0:1 0:1 room=30 100:0 room=all 200:2 300:1"
        << "2 1 2 1 2";
    QTest::newRow("lines due while the rest waits are dropped whole")
        << 100 << "0:1 0:1 room=30 100:0 room=0 200:0 250:0 300:0 room=all 350:1 400:1"
        << "2 1 2 1";
    QTest::newRow("the rest taken in parts")
        << 100 << "0:1 0:1 room=30 100:0 room=20 120:0 140:0 room=all 160:1 200:1"
        << "2 1 2 1";
    QTest::newRow("the rest goes while paused, nothing else does")
        << 100 << "0:1 0:1 room=30 100:0 pause room=all 150:1 300:0 resume 300:1x2 300:0"
        << "2 1 2 1 2";
    QTest::newRow("a line not taken at all is dropped whole")
        << 100 << "0:1 0:1 room=0 100:0 200:0 room=all 250:0 300:1"
        << "2 1 2";
}

void TestClientPacing::heldLine() {
    QFETCH(int, rate);
    QFETCH(QString, script);
    QFETCH(QString, keys);
    PacedStream s(rate);
    const QString failure = runScript(s, script);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QStringList got;
    const QList<QByteArray> lines = s.received.split('\n');
    QCOMPARE(lines.last(), QByteArray()); // nothing left over after the last line
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const int key = SampleLineCheck::key(lines[i].toStdString());
        QVERIFY2(key != 0, lines[i].constData());
        got << QString::number(key);
    }
    QCOMPARE(got.join(' '), keys);
    QCOMPARE(s.client->linesSent(), quint64(lines.size() - 1)); // lines delivered whole
}

void TestClientPacing::oneMillisecondPeriodKeepsExactTime() {
    // A minute at 1 ms: line n is due at exactly t1 + (n - 2) ms, never a little later.
    PacedStream s(1);
    QCOMPARE(s.passAt(0), 1);
    QCOMPARE(s.passAt(0), 1);
    for (int ms = 1; ms <= 60000; ++ms) {
        s.clock.set(s.t0 + ms);
        const int before = int(s.received.size());
        s.client->sendPass();
        s.received += s.pair.readAvailable();
        if (s.received.size() == before)
            QFAIL(qPrintable(QStringLiteral("no line due at %1 ms").arg(ms)));
        if (ms % 1000 == 0)
            s.received.clear();
    }
}

void TestClientPacing::oneSleepPerPass_data() {
    // Passes run back to back: "+U" lets U µs go by (the pass's own work) before the next pass.
    // Each pass is followed by the calls it made to sleep, up to the next "|".
    QTest::addColumn<int>("rate");
    QTest::addColumn<qint64>("startUs");
    QTest::addColumn<qint64>("wakeEarlyByUs");
    QTest::addColumn<QString>("script");
    QTest::newRow("idle between lines: one wait for the due time, nothing else")
        << 100 << qint64(7'000'300) << qint64(0)
        << "pass sleep 500 | pass wait 7100 | pass wait 7200 | pass wait 7300";
    QTest::newRow("due within the pass's 500 µs: one sleep, the line at the next pass")
        << 1 << qint64(7'000'700) << qint64(0)
        << "pass sleep 500 | pass sleep 500 | pass sleep 500 | pass wait 7003 | pass wait 7004";
    QTest::newRow("work before the sleep counts towards the 500 µs")
        << 1 << qint64(7'000'000) << qint64(0)
        << "pass +200 sleep 300 | pass +400 sleep 100 | pass +300 wait 7002";
    QTest::newRow("woken early: the pass still lasts 500 µs")
        << 100 << qint64(7'000'000) << qint64(99'300)
        << "pass sleep 500 | pass wait 7100 sleep 300";
    // "room=B" before a pass: the connection takes B bytes of each write from then on ("all": no
    // limit); "pause" and "resume" act before it.
    QTest::newRow("a held line is offered again every 10 ms until it has gone")
        << 100 << qint64(7'000'300) << qint64(0)
        << "pass sleep 500 | pass wait 7100 | room=30 pass wait 7110 | pass wait 7120 | "
           "room=all pass wait 7200";
    QTest::newRow("paused with a line due and one held: no sleep until resumed")
        << 10 << qint64(7'000'300) << qint64(0)
        << "pass sleep 500 | pass wait 7010 | room=30 pass wait 7020 | pause pass wait 7030 | "
           "room=all resume pass sleep 500";
}

void TestClientPacing::oneSleepPerPass() {
    QFETCH(int, rate);
    QFETCH(qint64, startUs);
    QFETCH(qint64, wakeEarlyByUs);
    QFETCH(QString, script);
    RecordingClock clock;
    clock.wall = startUs;
    clock.mono = 1'000'000;
    SampleGenerator generator;
    LoopbackPair pair = LoopbackPair::local();
    auto narrow = std::make_unique<NarrowDevice>(pair.takeServer());
    NarrowDevice& device = *narrow;
    ClientSocket::Setup setup;
    setup.datarate = rate;
    setup.source = std::make_unique<WalkLineSource>(generator);
    setup.callersClock = &clock;
    ClientSocket client(std::move(narrow), std::move(setup));
    for (const QString& pass : script.split(" | ")) {
        QStringList words = pass.split(' ');
        for (; words.first() != QStringLiteral("pass"); words.removeFirst()) {
            const QString& action = words.first();
            if (action.startsWith("room="))
                device.room = action.mid(5) == "all" ? -1 : action.mid(5).toLongLong();
            else
                client.setPaused(action == "pause");
        }
        words.removeFirst();
        clock.calls.clear();
        client.sendPass();
        if (words.first().startsWith('+'))
            clock.pass(words.takeFirst().mid(1).toLongLong());
        // Only a pass that expects two calls is woken early.
        clock.wakeEarlyByUs = words.size() > 2 ? wakeEarlyByUs : 0;
        client.waitForNextPass();
        QStringList expected;
        for (int i = 0; i + 1 < words.size(); i += 2)
            expected << words[i] + ' ' + words[i + 1];
        QCOMPARE(clock.calls, expected);
    }
}

void TestClientPacing::pausedPassesChangeNothing() {
    // Paused passes make no draw and no count: the values and keys go on exactly as in a
    // stream that was never paused.
    PacedStream plain(100);
    PacedStream paused(100);
    for (int t : {0, 0, 100, 200, 300})
        plain.passAt(t);
    paused.passAt(0);
    paused.passAt(0);
    paused.client->setPaused(true);
    for (int t : {100, 100, 150, 200})
        QCOMPARE(paused.passAt(t), 0);
    paused.client->setPaused(false);
    for (int t : {300, 300, 300})
        QCOMPARE(paused.passAt(t), 1);
    QCOMPARE(valuesOf(paused.received), valuesOf(plain.received));
    QCOMPARE(valuesOf(plain.received).first(),
             QByteArray(",   Key2,    4454.96,   -4454.96,     104.45,    9554.50"));
    QVERIFY(valuesOf(plain.received)[1].startsWith(",   Key1,"));
}

void TestClientPacing::aWriteThatMeetsAGoneClientEndsTheStream() {
    PacedStream s(100);
    QCOMPARE(s.passAt(0), 1);
    QVERIFY(!s.client->isFinished());
    // A reset, so that the very next write fails on every kind of pair (an orderly close of a
    // TCP peer lets one more write through).
    s.pair.resetClient();
    s.passAt(0); // meets the gone peer: the device closes itself
    QVERIFY(!s.device->isOpen());
    QVERIFY(s.client->isFinished());
}

void TestClientPacing::sleepsWhilePausedUntilResumed() {
    TestClock clock;
    SampleGenerator generator;
    LoopbackPair pair = LoopbackPair::local();
    ClientSocket client(pair.takeServer(), 100, clock, generator);
    client.setPaused(true);
    client.start();
    std::this_thread::sleep_for(200ms);
    // One pass found the line due and paused, then waited instead of polling.
    QCOMPARE(clock.sleeps(), 1);
    QVERIFY(pair.readAvailable().isEmpty());

    client.setPaused(false);
    QVERIFY(pair.readAvailable(5000).startsWith("60000.50000000,   Key2,"));
    client.requestStop();
    QVERIFY(client.wait(5000));
}

void TestClientPacing::stopWakesALongSleep() {
    LoopbackPair pair = LoopbackPair::local();
    ClientSocket client(pair.takeServer(), 20000);
    client.start();
    QByteArray got = pair.readLines(2);
    QCOMPARE(got.count('\n'), 2); // now asleep until the third line, 20 s away
    client.requestStop();
    QVERIFY(client.wait(5000));
    QCOMPARE(pair.readAvailable(1000), QByteArray()); // closed: end of stream
}

void TestClientPacing::wakerKeepsAWakeThatCameEarly() {
    ThreadWaker waker;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(!waker.sleepUntilWallUs((now - 1000) * 1000)); // a deadline already past: back at once

    // Woken twice before sleeping: the next sleep ends at once, the one after it does not.
    waker.wake();
    waker.wake();
    QElapsedTimer t;
    t.start();
    QVERIFY(waker.sleepUntilWallUs((now + 60000) * 1000));
    QVERIFY(t.elapsed() < 1000);
    QVERIFY(!waker.sleepUntilWallUs((QDateTime::currentMSecsSinceEpoch() + 50) * 1000));
    QVERIFY(t.elapsed() >= 45);

    // From another thread, while asleep.
    std::thread other([&] {
        std::this_thread::sleep_for(50ms);
        waker.wake();
    });
    waker.sleep();
    other.join();
}

void TestClientPacing::wallClockJumpEndsALongSleep() {
    TestClock clock;
    SampleGenerator generator;
    LoopbackPair pair = LoopbackPair::local();
    ClientSocket client(pair.takeServer(), 20000, clock, generator);
    client.start();
    QByteArray got = pair.readLines(2);
    QCOMPARE(got.count('\n'), 2);
    std::this_thread::sleep_for(100ms);
    QVERIFY(pair.readAvailable().isEmpty());

    clock.advance(60000); // three due times passed at once
    got += pair.readLines(3);
    QCOMPARE(got.count('\n'), 5);
    std::this_thread::sleep_for(100ms);
    QVERIFY(pair.readAvailable().isEmpty());
    client.requestStop();
    QVERIFY(client.wait(5000));
}

QTEST_APPLESS_MAIN(TestClientPacing)
#include "tst_clientpacing.moc"

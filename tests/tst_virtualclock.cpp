#include "LineBuilder.h"
#include "StreamPreview.h"
#include "ThreadWaker.h"
#include "VirtualClock.h"
#include "VirtualStreamClock.h"

#include <QTest>

#include <atomic>

#include <thread>

class TestVirtualClock : public QObject {
    Q_OBJECT

private slots:
    void parseTime_data();
    void parseTime();
    void waitsEndOnlyWhenTheClockMoves();
    void resumeCatchesUpToTheClock();
    void previewFollowsTheVirtualSchedule();
};

void TestVirtualClock::parseTime_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ms"); // -1: refused
    const qint64 mjd60000_5 = VirtualClock::defaultStartMs;
    QTest::newRow("ISO") << "2023-02-25T12:00:00Z" << mjd60000_5;
    QTest::newRow("ISO with ms") << "2023-02-25T12:00:00.25Z" << mjd60000_5 + 250;
    QTest::newRow("MJD") << "60000.5" << mjd60000_5;
    QTest::newRow("MJD whole day") << "40587" << qint64(0);
    QTest::newRow("MJD rounded to the ms") << "60000.50000001" << mjd60000_5 + 1;
    QTest::newRow("MJD 0") << "0" << qint64(-40587) * 86400000;
    QTest::newRow("last MJD") << "99999.99999999" << (99999 - 40587 + 1) * qint64(86400000) - 1;
    QTest::newRow("last ISO time")
        << "2132-08-31T23:59:59.999Z" << (99999 - 40587 + 1) * qint64(86400000) - 1;
    QTest::newRow("first ISO time") << "1858-11-17T00:00:00Z" << qint64(-40587) * 86400000;
    QTest::newRow("before the first") << "1858-11-16T23:59:59.999Z" << qint64(-1);
    QTest::newRow("after the last") << "2132-09-01T00:00:00Z" << qint64(-1);
    QTest::newRow("nine decimals") << "60000.123456789" << qint64(-1);
    QTest::newRow("ISO without Z") << "2023-02-25T12:00:00" << qint64(-1);
    QTest::newRow("ISO with an offset") << "2023-02-25T12:00:00+01:00" << qint64(-1);
    QTest::newRow("no such day") << "2023-02-30T12:00:00Z" << qint64(-1);
    QTest::newRow("no such hour") << "2023-02-25T24:00:00Z" << qint64(-1);
    QTest::newRow("MJD too large") << "100000" << qint64(-1);
    QTest::newRow("ten decimals") << "60000.1234567890" << qint64(-1);
    QTest::newRow("negative") << "-1" << qint64(-1);
    QTest::newRow("trailing dot") << "60000." << qint64(-1);
    QTest::newRow("space") << " 60000" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
    QTest::newRow("word") << "now" << qint64(-1);
}

void TestVirtualClock::parseTime() {
    QFETCH(QString, text);
    QFETCH(qint64, ms);
    QCOMPARE(VirtualClock::parseTime(text).value_or(-1), ms);
}

void TestVirtualClock::waitsEndOnlyWhenTheClockMoves() {
    VirtualClock clock(1000);
    VirtualStreamClock stream(clock);
    ThreadWaker waker;
    QCOMPARE(stream.wallMs(), 1000);
    QCOMPARE(stream.horizonMs(), 1000);

    // Due within the clock's time: no wait, the stream's time goes to the due time.
    clock.advance(500);
    QCOMPARE(stream.horizonMs(), 1500);
    stream.waitUntilWallUs(waker, 1200'000);
    QCOMPARE(stream.wallMs(), 1200);

    // Due beyond it: the stream's time goes to the clock's, and it sleeps until the clock moves.
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        stream.waitUntilWallUs(waker, 1600'000);
        woke.store(true);
    });
    QTRY_COMPARE(stream.wallMs(), 1500);
    QTest::qWait(50);
    QVERIFY(!woke.load());
    clock.advance(200);
    sleeper.join();
    // Woken, it looks again: now the line is due within the clock's time.
    stream.waitUntilWallUs(waker, 1600'000);
    QCOMPARE(stream.wallMs(), 1600);
    // A due time within a millisecond falls due at the millisecond that reaches it.
    QVERIFY(stream.reachUs(1700'000));
    QVERIFY(!stream.reachUs(1700'001));
    clock.advance(1);
    QVERIFY(stream.reachUs(1700'001));
    QCOMPARE(stream.wallMs(), 1701);
}

void TestVirtualClock::resumeCatchesUpToTheClock() {
    VirtualClock clock(1000);
    VirtualStreamClock stream(clock);
    clock.advance(5000);
    QCOMPARE(stream.wallMs(), 1000); // a paused stream did not look
    stream.resumed();
    QCOMPARE(stream.wallMs(), 6000);
    stream.sleepAtLeastUs(500);
    QCOMPARE(stream.monoUs(), 500);
    QCOMPARE(stream.wallMs(), 6000); // passes take no time
}

void TestVirtualClock::previewFollowsTheVirtualSchedule() {
    StreamPreview preview(5489, 100, VirtualClock::defaultStartMs);
    QCOMPARE(preview.nextLine(),
             "60000.50000000,   Key2,    4454.96,   -4454.96,     104.45,    9554.50\n");
    QCOMPARE(preview.nextLine(),
             "60000.50000000,   Key1,   10131.23,  -10131.23,     110.13,    8986.88\n");
    // Then one line every interval: 100 ms is 0.00000116 of a day.
    QVERIFY(preview.nextLine().startsWith("60000.50000116,   Key2, "));
    QVERIFY(preview.nextLine().startsWith("60000.50000231,   Key1, "));

    // Another seed gives other values at the same times.
    StreamPreview other(7, 100, VirtualClock::defaultStartMs);
    const QByteArray first = other.nextLine();
    QVERIFY(first.startsWith("60000.50000000,   Key2, "));
    QVERIFY(!first.contains("4454.96"));
}

QTEST_APPLESS_MAIN(TestVirtualClock)
#include "tst_virtualclock.moc"

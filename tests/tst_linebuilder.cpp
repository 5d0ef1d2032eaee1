#include "LineBuilder.h"
#include "SampleLineCheck.h"

#include <QProcess>
#include <QTest>

#ifdef ORVIX_YARDSTICK_LINE
#include "YardstickLine.h"
#endif

#include <clocale>
#include <cmath>

class TestLineBuilder : public QObject {
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void checkRejects_data();
    void checkRejects();
    void yardstickWritesTheSameBytes_data() { lines_data(); }
    void yardstickWritesTheSameBytes();
    void asyncioStreamerWritesTheSameBytes_data() { lines_data(); }
    void asyncioStreamerWritesTheSameBytes();
    void fields_data();
    void fields();
    void timeBase();
    void sameUnderCommaLocale();
};

void TestLineBuilder::lines_data() {
    QTest::addColumn<double>("mjd");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<double>("walk");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("first line of a fresh process")
        << 60000.5 << qint64(1) << 0.44549560546875
        << QByteArray("60000.50000000,   Key2,    4454.96,   -4454.96,     104.45,    9554.50\n");
    QTest::newRow("second line, a millisecond later")
        << LineBuilder::mjdFromMs(1677326400001) << qint64(2) << 1.0131225585937500
        << QByteArray("60000.50000001,   Key1,   10131.23,  -10131.23,     110.13,    8986.88\n");
    QTest::newRow("walk zero: no minus on negative zero")
        << 60000.5 << qint64(4) << 0.0
        << QByteArray("60000.50000000,   Key1,       0.00,       0.00,     100.00,   10000.00\n");
    QTest::newRow("ties go to the even digit")
        << 60000.001953125 << qint64(3) << 0.0078125
        << QByteArray("60000.00195312,   Key2,      78.12,     -78.12,     100.08,    9992.19\n");
    QTest::newRow("walk 100 widens field 4")
        << 60000.5 << qint64(2) << 100.0
        << QByteArray("60000.50000000,   Key1, 1000000.00, -1000000.00,    1100.00,  -90000.00\n");
    QTest::newRow("walk -100 widens field 3")
        << 60000.5 << qint64(2) << -100.0
        << QByteArray("60000.50000000,   Key1, -1000000.00, 1000000.00,    -900.00,  110000.00\n");
}

void TestLineBuilder::lines() {
    QFETCH(double, mjd);
    QFETCH(qint64, count);
    QFETCH(double, walk);
    QFETCH(QByteArray, expected);
    const QByteArray line = LineBuilder::line(mjd, count, walk);
    QCOMPARE(line, expected);
    // What the tests and the load client take for a sample line is what the program writes.
    QCOMPARE(SampleLineCheck::key(line.chopped(1).toStdString()), count % 2 != 0 ? 2 : 1);
}

void TestLineBuilder::checkRejects_data() {
    QTest::addColumn<QByteArray>("line"); // without its line feed
    const QByteArray good =
        "60000.50000000,   Key2,    4454.96,   -4454.96,     104.45,    9554.50";
    QTest::newRow("a cut line glued to the next")
        << good.left(30) + "60000.50000001,   Key1,   10131.23,  -10131.23,     110.13,    8986.88";
    QTest::newRow("a field missing") << good.left(good.lastIndexOf(','));
    QTest::newRow("a field too many") << good + ",    9554.50";
    QTest::newRow("no key") << QByteArray(good).replace("Key2", "Key3");
    QTest::newRow("key not aligned") << QByteArray(good).replace("   Key2", " Key2");
    QTest::newRow("number padded short") << QByteArray(good).replace("    4454.96", "  4454.96");
    QTest::newRow("number padded long") << QByteArray(good).replace("    4454.96", "     4454.96");
    QTest::newRow("wide number padded") << QByteArray(good).replace("    4454.96", "  -1000000.00");
    QTest::newRow("one decimal") << QByteArray(good).replace("    4454.96", "     4454.9");
    QTest::newRow("time stamp short")
        << QByteArray(good).replace("60000.50000000", "60000.5000000");
    QTest::newRow("carriage return") << good + "\r";
    QTest::newRow("comma decimal") << QByteArray(good).replace("104.45", "104,45");
    QTest::newRow("empty") << QByteArray();
}

void TestLineBuilder::checkRejects() {
    QFETCH(QByteArray, line);
    QCOMPARE(SampleLineCheck::key(line.toStdString()), 0);
}

// The benchmark streamers keep writers of their own, to measure what a plain one costs; given
// the same time stamp, count and walk they must write the program's bytes.
void TestLineBuilder::yardstickWritesTheSameBytes() {
#ifdef ORVIX_YARDSTICK_LINE
    QFETCH(double, mjd);
    QFETCH(qint64, count);
    QFETCH(double, walk);
    char buf[YardstickLine::capacity];
    const std::size_t len = YardstickLine::format(buf, mjd, count, walk);
    QCOMPARE(QByteArray(buf, qsizetype(len)), LineBuilder::line(mjd, count, walk));
#else
    QSKIP("the benchmarks are not built");
#endif
}

void TestLineBuilder::asyncioStreamerWritesTheSameBytes() {
#ifdef ORVIX_PYTHON3
    QFETCH(double, mjd);
    QFETCH(qint64, count);
    QFETCH(double, walk);
    // 17 significant digits carry a double to Python and back exactly.
    QProcess python;
    python.start(QStringLiteral(ORVIX_PYTHON3),
                 {"-c",
                  "import sys; sys.path.insert(0, sys.argv[1]); import asyncio_streamer as s; "
                  "sys.stdout.write(s.line(float(sys.argv[2]), int(sys.argv[3]), "
                  "float(sys.argv[4])))",
                  QStringLiteral(ORVIX_BENCH_DIR), QString::number(mjd, 'g', 17),
                  QString::number(count), QString::number(walk, 'g', 17)});
    QVERIFY(python.waitForFinished(10000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    QCOMPARE(python.readAllStandardOutput(), LineBuilder::line(mjd, count, walk));
#else
    QSKIP("the benchmarks are not built, or there is no python3");
#endif
}

void TestLineBuilder::fields_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("-0.004 keeps its sign") << -0.004 << QByteArray("     -0.00");
    QTest::newRow("-0.0 has none") << -0.0 << QByteArray("      0.00");
    QTest::newRow("0.0") << 0.0 << QByteArray("      0.00");
    QTest::newRow("78.125 down to even") << 78.125 << QByteArray("     78.12");
    QTest::newRow("78.375 up to even") << 78.375 << QByteArray("     78.38");
    QTest::newRow("exact double just above a tie")
        << 0.125000000000000028 << QByteArray("      0.13");
    QTest::newRow("exactly ten wide") << -999999.99 << QByteArray("-999999.99");
}

void TestLineBuilder::fields() {
    QFETCH(double, value);
    QFETCH(QByteArray, expected);
    QByteArray out;
    LineBuilder::appendFixed(out, value, 2, 10);
    QCOMPARE(out, expected);
}

void TestLineBuilder::timeBase() {
    QCOMPARE(LineBuilder::mjdFromMs(0), 40587.0);
    QCOMPARE(LineBuilder::mjdFromMs(1677326400000), 60000.5);
    // Consecutive milliseconds stay distinct at present-day dates.
    QVERIFY(LineBuilder::mjdFromMs(1800000000001) > LineBuilder::mjdFromMs(1800000000000));
}

void TestLineBuilder::sameUnderCommaLocale() {
    const QByteArray before = LineBuilder::line(60000.5, 1, 0.44549560546875);
    const char* old = std::setlocale(LC_ALL, nullptr);
    const QByteArray saved = old ? QByteArray(old) : QByteArray("C");
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8"))
        QSKIP("no other locale installed");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QByteArray after = LineBuilder::line(60000.5, 1, 0.44549560546875);
    std::setlocale(LC_ALL, saved.constData());
    QLocale::setDefault(QLocale::c());
    QCOMPARE(after, before);
}

QTEST_APPLESS_MAIN(TestLineBuilder)
#include "tst_linebuilder.moc"

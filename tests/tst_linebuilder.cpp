/*
 * Checks the writer of sample lines byte by byte: rounding, padding, signs and the choice of key.
 * Its output is held against literal lines, against ReferenceLine, and against the separate
 * writers of the benchmarks in C++ and Python. The rows of lines_data serve three tests and those
 * of edgeValues two, so a row added to either is tried in several ways. SampleLineCheck is tested
 * alongside, on lines it must accept and on damaged ones it must refuse. Locale, tight buffers and
 * very long numbers have tests of their own.
 */
#include "LineBuilder.h"
#include "LineIdentity.h"
#include "ReferenceLine.h"
#include "SampleLineCheck.h"

#include <QProcess>
#include <QTest>

#ifdef ORVIX_YARDSTICK_LINE
#include "YardstickLine.h"
#endif

#include <charconv>
#include <clocale>
#include <cmath>
#include <limits>

class TestLineBuilder : public QObject {
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void checkRejects_data();
    void checkRejects();
    // Qt Test finds a table by the slot's name plus _data, so passing the call on gives this test
    // the same rows as lines().
    void yardstickWritesTheSameBytes_data() { lines_data(); }
    void yardstickWritesTheSameBytes();
    void asyncioStreamerWritesTheSameBytes_data() { lines_data(); }
    void asyncioStreamerWritesTheSameBytes();
    void fields_data();
    void fields();
    void timeBase();
    void sameUnderCommaLocale();
    void numbersAsTheReferenceWritesThem_data();
    void numbersAsTheReferenceWritesThem();
    void linesAsTheReferenceWritesThem_data();
    void linesAsTheReferenceWritesThem();
    void stampsInMsAsTheReferenceWritesThem_data();
    void stampsInMsAsTheReferenceWritesThem();
    void randomValuesAsTheReferenceWritesThem();
    void manyDecimalsAndWideColumns();
};

namespace {

// Values where a scaled double can round otherwise than the exact value, where a column is
// outgrown, and the extremes.
void edgeValues() {
    QTest::addColumn<double>("value");
    // A binary fraction, so the tie is real: it goes to the even digit, 78.12. The neighbouring
    // double below also gives 78.12, the one above 78.13.
    const double tie = 78.125; // 7812.5 hundredths, exactly
    const double big = std::numeric_limits<double>::max();
    const struct {
        const char* name;
        double value;
    } rows[] = {
        {"tie down to even", tie},
        {"tie up to even", 78.375},
        {"tie from a walk (128/16384 * 10000)", 0.0078125 * 10000},
        {"just below a tie", std::nextafter(tie, 0.0)},
        {"just above a tie", std::nextafter(tie, 100.0)},
        {"negative tie", -tie},
        {"decimal tie not exact in binary (2.675)", 2.675},
        {"0.005, a hair above its tie", 0.005},
        {"0.015, a hair below its tie", 0.015},
        {"zero", 0.0},
        {"negative zero", -0.0},
        {"negative, rounds to zero", -0.004},
        {"negative, rounds to zero at 8 decimals", -4e-9},
        {"smallest walk step", 1.0 / 16384},
        {"carry into a new digit (9.995)", 9.995},
        {"carry into a new digit (99999.995)", 99999.995},
        {"exactly ten wide", -999999.99},
        {"rounds to eleven wide", -999999.995},
        {"widens its column", 1e7},
        {"walk 2^31 / 16384 * 10000", 2147483648.0 / 16384 * 10000},
        {"scaled just below 2^53", (0x1p53 - 1) / 100},
        {"scaled at 2^53", 0x1p53 / 100},
        {"scaled just above 2^53", (0x1p53 + 2) / 100},
        {"scaled to the tie 2^51 + 0.5", (0x1p52 + 1) / 200},
        {"1e15", 1e15},
        {"1e22", 1e22},
        {"largest double", big},
        {"lowest double", -big},
        {"smallest normal", std::numeric_limits<double>::min()},
        {"smallest subnormal", std::numeric_limits<double>::denorm_min()},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"negative infinity", -std::numeric_limits<double>::infinity()},
        {"NaN", std::numeric_limits<double>::quiet_NaN()},
        {"MJD at 1970", 40587.0},
        {"MJD a millisecond later", LineBuilder::mjdFromMs(1677326400001)},
        {"MJD that ties at 8 decimals", 60000.001953125},
        {"MJD just below a tie", std::nextafter(60000.001953125, 0.0)},
        {"MJD just above a tie", std::nextafter(60000.001953125, 1e5)},
        {"last millisecond before MJD 100000",
         LineBuilder::mjdFromMs((100000LL - 40587) * 86400000 - 1)},
        {"first millisecond of MJD 0", LineBuilder::mjdFromMs(-40587LL * 86400000 + 1)},
    };
    // Row names label the failures, and both tests that use this table read its single column,
    // "value".
    for (const auto& row : rows)
        QTest::newRow(row.name) << row.value;
}

} // namespace

// The last four fields follow from the walk w: w * 10000, its negative, 100 + w * 10 and 10000 - w
// * 1000. For 0.44549560546875 that is 4454.96, -4454.96, 104.45 and 9554.50. An odd count gives
// Key2, an even one Key1.
void TestLineBuilder::lines_data() {
    QTest::addColumn<double>("mjd");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<double>("walk");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("first line of a fresh process")
        << 60000.5 << qint64(1) << 0.44549560546875
        << QByteArray("60000.50000000,   Key2,    4454.96,   -4454.96,     104.45,    9554.50\n");
    // A millisecond is about 0.0000000116 of a day, so it shows as 1 in the eighth decimal.
    QTest::newRow("second line, a millisecond later")
        << LineBuilder::mjdFromMs(1677326400001) << qint64(2) << 1.0131225585937500
        << QByteArray("60000.50000001,   Key1,   10131.23,  -10131.23,     110.13,    8986.88\n");
    // Negating a walk of 0.0 gives negative zero, which must come out as 0.00 in the fourth field.
    QTest::newRow("walk zero: no minus on negative zero")
        << 60000.5 << qint64(4) << 0.0
        << QByteArray("60000.50000000,   Key1,       0.00,       0.00,     100.00,   10000.00\n");
    // Two ties in one line: 60000.001953125 ends in 5 at the ninth decimal and goes down to the
    // even 2, and 78.125 becomes 78.12.
    QTest::newRow("ties go to the even digit")
        << 60000.001953125 << qint64(3) << 0.0078125
        << QByteArray("60000.00195312,   Key2,      78.12,     -78.12,     100.08,    9992.19\n");
    // -1000000.00 has eleven characters in a column ten wide. The column grows and the line gets
    // longer; no digit is cut off.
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
    // A correct line, from which the rows below are made with one kind of damage each. It has six
    // fields; a number stands after the separating space, right-aligned to ten characters.
    const QByteArray good =
        "60000.50000000,   Key2,    4454.96,   -4454.96,     104.45,    9554.50";
    // The first 30 characters end within the third field, after "445", so the next line's time
    // stamp runs straight on from those digits.
    QTest::newRow("a cut line glued to the next")
        << good.left(30) + "60000.50000001,   Key1,   10131.23,  -10131.23,     110.13,    8986.88";
    // Cuts at the last comma and leaves five fields.
    QTest::newRow("a field missing") << good.left(good.lastIndexOf(','));
    QTest::newRow("a field too many") << good + ",    9554.50";
    // replace() changes the array it is called on, hence the copy of the constant line.
    QTest::newRow("no key") << QByteArray(good).replace("Key2", "Key3");
    QTest::newRow("key not aligned") << QByteArray(good).replace("   Key2", " Key2");
    QTest::newRow("number padded short") << QByteArray(good).replace("    4454.96", "  4454.96");
    QTest::newRow("number padded long") << QByteArray(good).replace("    4454.96", "     4454.96");
    // A number that has outgrown its column gets no padding, so only the separating space may
    // stand before it; here there are two.
    QTest::newRow("wide number padded") << QByteArray(good).replace("    4454.96", "  -1000000.00");
    // An extra space makes up for the missing digit. The width is still right, and only the number
    // of decimals gives the line away.
    QTest::newRow("one decimal") << QByteArray(good).replace("    4454.96", "     4454.9");
    QTest::newRow("time stamp short")
        << QByteArray(good).replace("60000.50000000", "60000.5000000");
    // What remains of a line ended by carriage return and line feed once the line feed is taken
    // off.
    QTest::newRow("carriage return") << good + "\r";
    QTest::newRow("comma decimal") << QByteArray(good).replace("104.45", "104,45");
    QTest::newRow("empty") << QByteArray();
}

void TestLineBuilder::checkRejects() {
    QFETCH(QByteArray, line);
    // key() returns 1 or 2 for the key of a good line and 0 for anything it refuses.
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
    // The returned length, not a terminating zero, tells where the line ends in the buffer.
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
    // With -c, sys.argv[0] is "-c" itself, so the arguments after the script count from 1: the
    // directory to import from, then time stamp, count and walk. sys.stdout.write adds no line
    // feed, so the one compared below has to come from s.line. One interpreter is started per row.
    python.start(QStringLiteral(ORVIX_PYTHON3),
                 {"-c",
                  "import sys; sys.path.insert(0, sys.argv[1]); import asyncio_streamer as s; "
                  "sys.stdout.write(s.line(float(sys.argv[2]), int(sys.argv[3]), "
                  "float(sys.argv[4])))",
                  QStringLiteral(ORVIX_BENCH_DIR), QString::number(mjd, 'g', 17),
                  QString::number(count), QString::number(walk, 'g', 17)});
    QVERIFY(python.waitForFinished(10000));
    // Shows Python's own error text, such as a failed import, as the reason of the failure.
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    QCOMPARE(python.readAllStandardOutput(), LineBuilder::line(mjd, count, walk));
#else
    QSKIP("the benchmarks are not built, or there is no python3");
#endif
}

void TestLineBuilder::fields_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("expected");
    // A number below zero keeps its minus even when its digits round to zero, while negative zero
    // itself is written without one. Both fill ten characters: "-0.00" gets five spaces, "0.00"
    // six.
    QTest::newRow("-0.004 keeps its sign") << -0.004 << QByteArray("     -0.00");
    QTest::newRow("-0.0 has none") << -0.0 << QByteArray("      0.00");
    QTest::newRow("0.0") << 0.0 << QByteArray("      0.00");
    QTest::newRow("78.125 down to even") << 78.125 << QByteArray("     78.12");
    QTest::newRow("78.375 up to even") << 78.375 << QByteArray("     78.38");
    // The next double above 0.125. The tie itself would go down to 0.12, so the tiny excess must
    // not get lost on the way to 0.13.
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

// 1677326400000 ms are 19413.5 days, and 40587 + 19413.5 is 60000.5. Doubles near 60000 lie about
// 7e-12 apart, far closer than the 1.16e-8 of a day that a millisecond takes.
void TestLineBuilder::timeBase() {
    QCOMPARE(LineBuilder::mjdFromMs(0), 40587.0);
    QCOMPARE(LineBuilder::mjdFromMs(1677326400000), 60000.5);
    // Consecutive milliseconds stay distinct at present-day dates.
    QVERIFY(LineBuilder::mjdFromMs(1800000000001) > LineBuilder::mjdFromMs(1800000000000));
}

void TestLineBuilder::sameUnderCommaLocale() {
    const QByteArray before = LineBuilder::line(60000.5, 1, 0.44549560546875);
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because the string that setlocale returns may be overwritten by the next
    // call to it.
    const QByteArray saved = old ? QByteArray(old) : QByteArray("C");
    // A call that fails leaves the locale as it was, so skipping here needs nothing restored.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8"))
        QSKIP("no other locale installed");
    // Qt formats by its own default locale, apart from the C library's, so both are switched to a
    // decimal comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QByteArray after = LineBuilder::line(60000.5, 1, 0.44549560546875);
    // Restored before the comparison: a failing QCOMPARE returns from the test, and the comma
    // would stay for the tests that follow.
    std::setlocale(LC_ALL, saved.constData());
    QLocale::setDefault(QLocale::c());
    QCOMPARE(after, before);
}

void TestLineBuilder::numbersAsTheReferenceWritesThem_data() {
    edgeValues();
}

// The line's formats, and others the control channel could ask for.
void TestLineBuilder::numbersAsTheReferenceWritesThem() {
    QFETCH(double, value);
    // The first pair is that of the amounts, the second that of the time stamp; a width of 0 means
    // no padding.
    const struct {
        int decimals;
        int width;
    } formats[] = {{2, 10}, {8, 0}, {0, 0}, {1, 4}, {9, 12}, {15, 0}, {17, 0}};
    for (const auto& format : formats) {
        // The text already there must stay untouched, and the width must count the number alone,
        // not what stands before it.
        QByteArray expected("prefix "), written("prefix ");
        ReferenceLine::appendFixed(expected, value, format.decimals, format.width);
        LineBuilder::appendFixed(written, value, format.decimals, format.width);
        QVERIFY2(written == expected, QByteArray::number(format.decimals) + " decimals, width " +
                                          QByteArray::number(format.width) + ": expected \"" +
                                          expected + "\", written \"" + written + '"');
    }
}

void TestLineBuilder::linesAsTheReferenceWritesThem_data() {
    edgeValues();
}

// Each edge value as the walk, and as the time stamp.
void TestLineBuilder::linesAsTheReferenceWritesThem() {
    QFETCH(double, value);
    const double mjd = LineBuilder::mjdFromMs(1677326400001);
    // An odd and an even count, so that both keys are written.
    for (const qint64 count : {1, 2}) {
        QCOMPARE(LineBuilder::line(mjd, count, value), ReferenceLine::line(mjd, count, value));
        // The same value as a time stamp, so infinities, NaN and negative numbers also pass
        // through the 8-decimal format.
        QCOMPARE(LineBuilder::line(value, count, 0.44549560546875),
                 ReferenceLine::line(value, count, 0.44549560546875));
    }
}

void TestLineBuilder::stampsInMsAsTheReferenceWritesThem_data() {
    QTest::addColumn<qint64>("ms");
    constexpr qint64 day = 86400000;
    // The start of MJD 0 in milliseconds since 1970: -40587 * 86400000 = -3506716800000.
    constexpr qint64 mjd0 = -40587 * day;
    QTest::newRow("MJD 0") << mjd0;
    // Written as 9999.99999999; a millisecond later the stamp is 10000.00000000, one character
    // longer.
    QTest::newRow("last millisecond of four-digit days") << mjd0 + 10000 * day - 1;
    QTest::newRow("first millisecond of five-digit days") << mjd0 + 10000 * day;
    QTest::newRow("1970") << qint64(0);
    QTest::newRow("a millisecond before 1970") << qint64(-1);
    QTest::newRow("2023-02-25T12:00:00.001Z") << qint64(1677326400001);
    // A day is a multiple of 108 ms, and 54 ms past one the MJD ties at 8 decimals.
    QTest::newRow("a tie at 8 decimals") << qint64(1677326400000 + 54);
    // The three rows surround the tie: 53 ms past 60000.5 end in 61, 55 ms in 64, and 54 ms lie at
    // 62.5 units of the eighth decimal.
    QTest::newRow("a millisecond before the tie") << qint64(1677326400000 + 53);
    QTest::newRow("a millisecond after the tie") << qint64(1677326400000 + 55);
    // A negative time, where integer division in C++ rounds toward zero and a remainder can be
    // negative.
    QTest::newRow("a tie before 1970") << qint64(-108 * 1000 + 54);
    QTest::newRow("last millisecond before MJD 100000") << mjd0 + 100000 * day - 1;
    QTest::newRow("MJD 100000") << mjd0 + 100000 * day;
}

// Lines written in place from a time in milliseconds, as from its MJD: with the usual room, and
// with too little, where nothing is meant.
void TestLineBuilder::stampsInMsAsTheReferenceWritesThem() {
    QFETCH(qint64, ms);
    // The expected line is made from this double, so where a decimal tie has no exact double, the
    // double's own value decides which way the stamp rounds.
    const double mjd = LineBuilder::mjdFromMs(ms);
    char room[LineBuilder::mostLineBytes];
    // Besides an ordinary walk: -100 outgrows the third field, 1e7 / 16384 gives the tie
    // 6103515.625 there, and 2^40 gives about 1.1e16, beyond 2^53, where doubles no longer hold
    // every whole number.
    for (const double walk : {0.44549560546875, -100.0, 1e7 / 16384, 0x1p40}) {
        const QByteArray expected = ReferenceLine::line(mjd, 1, walk);
        const char* end = LineBuilder::writeLine(room, room + sizeof room, ms, 1, walk);
        QVERIFY(end != nullptr);
        // writeLine returns the position after the last byte, so the difference is the length of
        // the line.
        QCOMPARE(QByteArray(room, end - room), expected);
        // One byte short is the tightest case: the result must be null, not a shortened line.
        QCOMPARE(LineBuilder::writeLine(room, room + expected.size() - 1, ms, 1, walk), nullptr);
    }
}

// ORVIX_LINE_IDENTITY_VALUES is a million natively, fewer under an emulator.
void TestLineBuilder::randomValuesAsTheReferenceWritesThem() {
    const qint64 values = ORVIX_LINE_IDENTITY_VALUES;
    const LineIdentity::Result result = LineIdentity::compare(5489, values);
    // Without this, a run that compared too few values, or none, would pass with zero mismatches.
    QVERIFY(result.values >= values);
    QVERIFY2(result.mismatches == 0, QByteArray::number(result.mismatches) +
                                         " written otherwise; the first: " + result.first);
}

// Beyond what a stack buffer of the line's sizes holds: written whole all the same.
void TestLineBuilder::manyDecimalsAndWideColumns() {
    // The largest double has 309 digits before the point, far more than an ordinary line needs.
    const double big = std::numeric_limits<double>::max();
    char exact[1000];
    const auto res =
        std::to_chars(exact, exact + sizeof exact, -big, std::chars_format::fixed, 100);
    QCOMPARE(res.ec, std::errc());
    QByteArray out;
    LineBuilder::appendFixed(out, -big, 100, 0);
    QCOMPARE(out, QByteArray(exact, res.ptr - exact));
    // Sign, 309 digits, point and 100 decimals: 411 characters.
    QCOMPARE(out.size(), 1 + 309 + 1 + 100);

    // appendFixed adds to what is there, so the array has to be emptied first.
    out.clear();
    // "1.50" takes 4 of the 500 characters, which leaves 496 spaces.
    LineBuilder::appendFixed(out, 1.5, 2, 500);
    QCOMPARE(out, QByteArray(496, ' ') + "1.50");
}

// No application object is created; the test that runs Python blocks in waitForFinished and needs
// no event loop.
QTEST_APPLESS_MAIN(TestLineBuilder)
#include "tst_linebuilder.moc"

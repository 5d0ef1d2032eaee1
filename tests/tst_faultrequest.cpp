/*
 * Checks the two parts that faults are built from: FaultRequest, which parses the text of a
 * request and writes it back in one settled form, and FaultDraws, which supplies the random
 * choices. Parsing is tested by tables of accepted and refused texts. The draws are tested for
 * repeatability, for the rate at which chances fire, and for the bytes they may produce. They are
 * fully determined by seed, fault, connection and line, so the statistical checks give the same
 * result on each run.
 */
#include "FaultDraws.h"
#include "FaultRequest.h"

#include <QTest>

#include <cmath>
#include <set>

class TestFaultRequest : public QObject {
    Q_OBJECT

private slots:
    void goodRequests_data();
    void goodRequests();
    void badRequests_data();
    void badRequests();
    void drawsDependOnlyOnTheirInputs();
    void chancesComeOutAtTheirRate();
    void corruptionsAndGarbageAreNeverLineFeeds();
};

// The listed form always names the target, adding "on all" where none was given. It squeezes
// spaces, puts after= before p= and writes .25 as 0.25, so requests that mean the same are listed
// alike.
void TestFaultRequest::goodRequests_data() {
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QByteArray>("listed");
    QTest::newRow("plain") << QByteArray("drop") << QByteArray("drop on all");
    QTest::newRow("cut half") << QByteArray("cut") << QByteArray("cut on all");
    QTest::newRow("cut after, next")
        << QByteArray("cut after=10 on next 1") << QByteArray("cut after=10 on next 1");
    QTest::newRow("cut bytes") << QByteArray("cut 20 on 40112") << QByteArray("cut 20 on 40112");
    QTest::newRow("stall until cleared") << QByteArray("stall") << QByteArray("stall on all");
    QTest::newRow("stall ms") << QByteArray("stall 500 after=3")
                              << QByteArray("stall 500 after=3 on all");
    QTest::newRow("delay with jitter")
        << QByteArray("delay 50 jitter=10 p=0.5") << QByteArray("delay 50 jitter=10 p=0.5 on all");
    QTest::newRow("slice with gap, spaces")
        << QByteArray("  slice   8  gap=20000 ") << QByteArray("slice 8 gap=20000 on all");
    QTest::newRow("options in any order")
        << QByteArray("dup p=.25 after=2") << QByteArray("dup after=2 p=0.25 on all");
    QTest::newRow("p = 1") << QByteArray("corrupt p=1") << QByteArray("corrupt p=1 on all");
    QTest::newRow("garbage") << QByteArray("garbage 16 on all") << QByteArray("garbage 16 on all");
    QTest::newRow("reset") << QByteArray("reset on next 2") << QByteArray("reset on next 2");
}

void TestFaultRequest::goodRequests() {
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, listed);
    QByteArray error;
    const std::optional<FaultRequest> request = FaultRequest::parse(given, error);
    // A failed check returns from the test, so the request is dereferenced below only when parsing
    // gave one; the parser's message then explains the failure.
    QVERIFY2(request, error.constData());
    QCOMPARE(request->text(), listed);
    // What is listed reads back as the same fault.
    const std::optional<FaultRequest> again = FaultRequest::parse(listed, error);
    QVERIFY(again);
    // The listed form is its own listed form: reading it and listing it again changes nothing, so
    // a listed fault can be copied back as a request.
    QCOMPARE(again->text(), listed);
}

// The error column holds only the beginning of the message, so a row can stop before the part it
// doesn't care about. The numbers sit just outside their limits where there is one, such as 60001
// for a delay of at most 60000.
void TestFaultRequest::badRequests_data() {
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("nothing") << QByteArray("") << QByteArray("fault takes a kind; fault KIND");
    QTest::newRow("unknown kind") << QByteArray("explode")
                                  << QByteArray("unknown fault kind \"explode\"");
    QTest::newRow("delay without ms")
        << QByteArray("delay") << QByteArray("delay takes a delay in ms from 1 to 60000");
    QTest::newRow("delay too long")
        << QByteArray("delay 60001")
        << QByteArray("delay takes a delay in ms from 1 to 60000, not \"60001\"");
    // The upper limit is the delay itself: with 10 ms a jitter of 11 could ask for a delay of -1
    // ms.
    QTest::newRow("jitter over the delay")
        << QByteArray("delay 10 jitter=11")
        << QByteArray("jitter takes ms from 0 up to the delay, 0 to 10");
    QTest::newRow("slice 0") << QByteArray("slice 0")
                             << QByteArray("slice takes a piece size in bytes from 1 to 65536");
    // The word after the kind is "on", which must be seen as the start of the target and not as a
    // bad number.
    QTest::newRow("garbage without n")
        << QByteArray("garbage on all") << QByteArray("garbage takes a number of bytes");
    QTest::newRow("negative stall")
        << QByteArray("stall -5") << QByteArray("stall takes a length in ms");
    QTest::newRow("value for a kind without")
        << QByteArray("drop 5") << QByteArray("unexpected \"5\" after drop");
    // gap belongs to slice, so cut refuses it just as it refuses a stray word.
    QTest::newRow("option of another kind")
        << QByteArray("cut gap=5") << QByteArray("unexpected \"gap=5\" after cut");
    QTest::newRow("after 0") << QByteArray("drop after=0")
                             << QByteArray("after takes a line number from 1");
    QTest::newRow("p 0") << QByteArray("drop p=0")
                         << QByteArray("p takes a chance above 0 and at most 1");
    QTest::newRow("p over 1") << QByteArray("drop p=1.5") << QByteArray("p takes a chance");
    // 1e-3 is 0.001 and within the range, so it is the notation that is refused: chances are
    // written as plain decimals.
    QTest::newRow("p exponent") << QByteArray("drop p=1e-3") << QByteArray("p takes a chance");
    QTest::newRow("p twice") << QByteArray("drop p=0.1 p=0.2") << QByteArray("p given twice");
    QTest::newRow("on nothing") << QByteArray("drop on")
                                << QByteArray("on takes all, a client port");
    QTest::newRow("on port 0") << QByteArray("drop on 0") << QByteArray("on takes all");
    QTest::newRow("next without n") << QByteArray("drop on next") << QByteArray("on takes all");
    QTest::newRow("next 0") << QByteArray("drop on next 0") << QByteArray("on takes all");
    QTest::newRow("words after the target")
        << QByteArray("drop on all please") << QByteArray("on takes all");
}

void TestFaultRequest::badRequests() {
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, error);
    QByteArray got;
    QVERIFY(!FaultRequest::parse(given, got));
    QVERIFY2(got.startsWith(error), got.constData());
}

// The arguments are seed, fault, connection and line. Repeatable draws let a test work out
// beforehand which bytes a corrupted or garbage line will have, by building a FaultDraws from the
// same four values.
void TestFaultRequest::drawsDependOnlyOnTheirInputs() {
    const FaultDraws a(7, 1, 2, 100);
    QCOMPARE(FaultDraws(7, 1, 2, 100).garbage(32), a.garbage(32));
    // By now a has already produced garbage, while the new object has drawn nothing. Equal places
    // show that one draw doesn't move the next, so the order of asking doesn't matter.
    QCOMPARE(FaultDraws(7, 1, 2, 100).corruptPlace(71), a.corruptPlace(71));
    // Any other input gives other draws.
    for (const FaultDraws& other : {FaultDraws(8, 1, 2, 100), FaultDraws(7, 2, 2, 100),
                                    FaultDraws(7, 1, 3, 100), FaultDraws(7, 1, 2, 101)})
        QVERIFY(other.garbage(32) != a.garbage(32));
}

void TestFaultRequest::chancesComeOutAtTheirRate() {
    for (const double p : {0.01, 0.1, 0.5}) {
        int fired = 0;
        constexpr int lines = 100000;
        for (int line = 1; line <= lines; ++line)
            fired += FaultDraws(5489, 1, 1, quint64(line)).fires(p);
        // Binomial: five standard deviations either side.
        const double sd = std::sqrt(lines * p * (1 - p));
        // For p=0.1 the mean is 10000 and the deviation sqrt(9000), about 95, so counts within 474
        // of 10000 pass; for p=0.01 it is 1000 give or take 157.
        QVERIFY2(std::abs(fired - lines * p) < 5 * sd, qPrintable(QString::number(fired)));
    }
    // p=1 is a certainty and gets no tolerance: a single line that doesn't fire is a failure.
    for (int line = 1; line <= 1000; ++line)
        QVERIFY(FaultDraws(1, 1, 1, quint64(line)).fires(1.0));
}

void TestFaultRequest::corruptionsAndGarbageAreNeverLineFeeds() {
    std::set<int> places;
    std::set<int> bytes;
    for (int line = 1; line <= 20000; ++line) {
        const FaultDraws draws(3, 4, 5, quint64(line));
        const int place = draws.corruptPlace(71);
        // 71 is the length with the line feed at index 70, so the last place allowed is 69.
        QVERIFY(place >= 0 && place < 70);
        places.insert(place);
        // An ordinary character, the line feed itself and both ends of the byte range. Even a line
        // feed must turn into something else.
        for (const char original : {'5', '\n', '\xff', '\0'}) {
            const char changed = draws.corruptByte(original);
            QVERIFY(changed != original && changed != '\n');
            if (original == '5')
                bytes.insert(uchar(changed));
        }
        // 20000 rounds of 64 bytes are 1280000 bytes; if line feeds were as likely as other
        // values, about 5000 would turn up.
        QVERIFY(!draws.garbage(64).contains('\n'));
    }
    QCOMPARE(places.size(), size_t(70)); // every byte but the line feed can be hit
    // 256 values less the original '5' and the line feed leave 254. With 20000 draws each value
    // comes up about 79 times on average, so a missing one means that it can't be drawn.
    QCOMPARE(bytes.size(), size_t(254)); // and become every other byte
}

QTEST_APPLESS_MAIN(TestFaultRequest)
#include "tst_faultrequest.moc"

/*
 * Checks how a FaultPlan turns the faults it has picked up and a line number into a LineDecision,
 * with no server, socket or clock. Requests written as text become LineFault objects, plan.add()
 * hands them over with the connection's next line, and decide() is then asked about lines in
 * ascending order. The decision tells what fired, and its shape() applies the outcome to a given
 * line. Each test builds its own plans, so nothing carries over from one test to the next; the
 * faults are shared pointers, so a test can clear one that a plan still holds.
 */
#include "FaultKinds.h"
#include "FaultPlan.h"
#include "FaultRequest.h"
#include "LineDecision.h"

#include <QTest>

#include <memory>
#include <vector>

namespace {

using Kind = LineFault::Kind;
using Ending = LineDecision::Ending;

// 71 bytes with the line feed, which is the last one. The expected sizes below rest on that: half
// is 71 / 2 = 35 in integer division, and byte 35 is the comma after 4454.96.
const QByteArray line71 =
    "60000.50000000,   Key2,    4454.96,   -4454.96,     104.45,    9554.50\n";

// The request has to parse, as the assertion states. The id is more than a label: it sets the
// order among faults firing on one line and is one of the inputs to their chances.
std::shared_ptr<LineFault> fault(int id, const char* request) {
    QByteArray error;
    const std::optional<FaultRequest> parsed = FaultRequest::parse(request, error);
    Q_ASSERT(parsed);
    return std::make_shared<LineFault>(id, parsed->settings);
}

// The lines of the first `lines` on which the plan makes anything fire, with the kinds.
QList<QPair<quint64, QByteArray>> firings(FaultPlan& plan, quint64 from, quint64 lines) {
    QList<QPair<quint64, QByteArray>> out;
    // Lines are asked for in ascending order, one decision each, as a connection would. The plan
    // changes as it goes: a fault without p= is spent after its line, so a second pass over the
    // same lines gives other results.
    for (quint64 line = from; line < from + lines; ++line) {
        const LineDecision decision = plan.decide(line);
        // A line on which two faults fire gives two entries, one per hit; a line on which none
        // fires gives no entry.
        for (const LineDecision::Hit& hit : decision.fired())
            out << qMakePair(line, QByteArray(FaultKind::of(hit.fault->settings().kind).name));
    }
    return out;
}

} // namespace

class TestFaultPlan : public QObject {
    Q_OBJECT

private slots:
    void whenFaultsFire_data();
    void whenFaultsFire();
    void chancesAreTheSameForTheSameSeedConnectionAndFault();
    void clearedFaultsAreLetGo();
    void delayActsOnEveryLineFromItsFirstWithJitterInRange();
    void whatTheLineBecomes_data();
    void whatTheLineBecomes();
    void corruptionChangesOneByteButTheLineFeed();
};

// The test looks at ten lines from pickedUpAt on, so the expected lists end where that window
// does: picked up at 5, p=1 fires on 5 to 14; picked up at 1 with after=7, it shows only 7 to 10.
void TestFaultPlan::whenFaultsFire_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<quint64>("pickedUpAt"); // the connection's next line when it got the fault
    QTest::addColumn<QList<quint64>>("lines");
    QTest::newRow("next line") << QByteArray("drop") << quint64(1) << QList<quint64>{1};
    QTest::newRow("next line, later on") << QByteArray("dup") << quint64(57) << QList<quint64>{57};
    QTest::newRow("after") << QByteArray("cut after=10") << quint64(1) << QList<quint64>{10};
    QTest::newRow("after, picked up on that line")
        << QByteArray("close after=10") << quint64(10) << QList<quint64>{10};
    QTest::newRow("after, already past")
        << QByteArray("drop after=10") << quint64(11) << QList<quint64>{};
    QTest::newRow("p=1 from the next line") << QByteArray("corrupt p=1") << quint64(5)
                                            << QList<quint64>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    QTest::newRow("p=1 from after")
        << QByteArray("dup p=1 after=7") << quint64(1) << QList<quint64>{7, 8, 9, 10};
}

void TestFaultPlan::whenFaultsFire() {
    QFETCH(QByteArray, request);
    QFETCH(quint64, pickedUpAt);
    QFETCH(QList<quint64>, lines);
    FaultPlan plan(5489, 1);
    plan.add(fault(1, request), pickedUpAt);
    QList<quint64> fired; // among its first ten lines
    for (const auto& [line, kind] : firings(plan, pickedUpAt, 10))
        fired << line;
    QCOMPARE(fired, lines);
    if (!request.contains("p="))
        QVERIFY(plan.isIdle()); // once: done with after its line, or never to come
}

void TestFaultPlan::chancesAreTheSameForTheSameSeedConnectionAndFault() {
    // Each run starts from a new plan, so equal results can come only from equal arguments. The
    // kind is drop in every run, which leaves the line numbers as the only thing that can differ.
    const auto run = [](quint32 seed, quint64 connection, int id) {
        FaultPlan plan(seed, connection);
        plan.add(fault(id, "drop p=0.1"), 1);
        return firings(plan, 1, 1000);
    };
    const auto first = run(7, 2, 1);
    // 1000 lines at p=0.1 give 100 hits on average with a standard deviation of sqrt(90), about
    // 9.5, so 51 to 149 allows some five deviations either way. The seed is fixed, so the count is
    // the same on each run.
    QVERIFY(first.size() > 50 && first.size() < 150);
    QCOMPARE(run(7, 2, 1), first);
    QVERIFY(run(8, 2, 1) != first); // another seed
    QVERIFY(run(7, 3, 1) != first); // another connection
    QVERIFY(run(7, 2, 2) != first); // another fault
}

// With p=1 neither fault is ever spent by firing, so only clear() can end them. The test keeps its
// own pointers to do that while the plan holds the same objects.
void TestFaultPlan::clearedFaultsAreLetGo() {
    FaultPlan plan(1, 1);
    const std::shared_ptr<LineFault> drops = fault(1, "drop p=1");
    const std::shared_ptr<LineFault> dups = fault(2, "dup p=1");
    plan.add(dups, 1);
    plan.add(drops, 1);
    // In the order of arming, whatever the order of picking up.
    const LineDecision both = plan.decide(1);
    QCOMPARE(both.fired().size(), size_t(2));
    QCOMPARE(both.fired()[0].fault->id(), 1);
    drops->clear();
    QCOMPARE(firings(plan, 2, 3),
             (QList<QPair<quint64, QByteArray>>{{2, "dup"}, {3, "dup"}, {4, "dup"}}));
    dups->clear();
    QVERIFY(plan.decide(5).isEmpty());
    QVERIFY(plan.isIdle());
}

void TestFaultPlan::delayActsOnEveryLineFromItsFirstWithJitterInRange() {
    FaultPlan plan(3, 4);
    const std::shared_ptr<LineFault> delay = fault(1, "delay 50 jitter=10 after=3");
    plan.add(delay, 1);
    QVERIFY(!plan.decide(1).delayMs() && !plan.decide(2).delayMs());
    const LineDecision third = plan.decide(3);
    QCOMPARE(third.fired().size(), size_t(1)); // fires once ...
    QVERIFY(third.delayMs());
    QSet<qint64> delays;
    for (quint64 line = 4; line < 200; ++line) {
        const LineDecision d = plan.decide(line);
        QVERIFY(d.fired().empty()); // ... and acts on every line after
        QVERIFY(*d.delayMs() >= 40 && *d.delayMs() <= 60);
        delays.insert(*d.delayMs());
    }
    // The whole milliseconds from 40 to 60 are 21 values, and the 196 lines from 4 to 199 must
    // bring up each of them, both ends included.
    QCOMPARE(delays.size(), 21);
    delay->clear();
    QVERIFY(!plan.decide(200).delayMs());
    QVERIFY(plan.isIdle());
}

void TestFaultPlan::whatTheLineBecomes_data() {
    QTest::addColumn<QByteArray>("requests"); // armed in this order, separated by '|'
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("ending");
    QTest::addColumn<int>("slice");
    // The endings travel as int, which a test data column takes without Ending being declared as a
    // metatype.
    const int none = int(Ending::None), inOrder = int(Ending::InOrder), reset = int(Ending::Reset);
    QTest::newRow("drop") << QByteArray("drop") << QByteArray() << none << 0;
    QTest::newRow("dup") << QByteArray("dup") << line71 + line71 << none << 0;
    QTest::newRow("cut, half") << QByteArray("cut") << line71.left(35) << inOrder << 0;
    QTest::newRow("cut 20") << QByteArray("cut 20") << line71.left(20) << inOrder << 0;
    // A length beyond the 71 bytes writes the whole line, and the connection still ends, as a cut
    // does.
    QTest::newRow("cut beyond the line") << QByteArray("cut 500") << line71 << inOrder << 0;
    QTest::newRow("close after the line") << QByteArray("close") << line71 << inOrder << 0;
    QTest::newRow("reset in its place") << QByteArray("reset") << QByteArray() << reset << 0;
    // The piece size is only reported: shape() returns the line whole, and the cutting into pieces
    // is left to whoever writes it.
    QTest::newRow("slice") << QByteArray("slice 8") << line71 << none << 8;
    QTest::newRow("stall leaves the line") << QByteArray("stall 10") << line71 << none << 0;
    QTest::newRow("dup and slice") << QByteArray("dup|slice 16") << line71 + line71 << none << 16;
    QTest::newRow("drop beats dup") << QByteArray("dup|drop") << QByteArray() << none << 0;
    QTest::newRow("reset beats close") << QByteArray("close|reset") << QByteArray() << reset << 0;
    // The cut wins over the second copy: 10 bytes in all, not a full line followed by 10 bytes of
    // the next.
    QTest::newRow("cut of a single copy")
        << QByteArray("dup|cut 10") << line71.left(10) << inOrder << 0;
}

void TestFaultPlan::whatTheLineBecomes() {
    QFETCH(QByteArray, requests);
    QFETCH(QByteArray, written);
    QFETCH(int, ending);
    QFETCH(int, slice);
    FaultPlan plan(5489, 1);
    int id = 0;
    for (const QByteArray& request : requests.split('|'))
        plan.add(fault(++id, request), 1);
    const LineDecision d = plan.decide(1);
    QCOMPARE(d.fired().size(), size_t(id));
    QCOMPARE(d.shape(line71), written);
    QCOMPARE(int(d.ending()), ending);
    QCOMPARE(d.sliceBytes(), slice);
    QCOMPARE(bool(d.stall()), requests.startsWith("stall"));
}

void TestFaultPlan::corruptionChangesOneByteButTheLineFeed() {
    QSet<QByteArray> seen;
    for (quint64 connection = 1; connection <= 200; ++connection) {
        // Only the connection number varies, which is enough to change the draws, so each round
        // gets a corruption of its own.
        FaultPlan plan(5489, connection);
        plan.add(fault(1, "corrupt"), 1);
        const QByteArray out = plan.decide(1).shape(line71);
        QCOMPARE(out.size(), line71.size());
        QVERIFY(out.endsWith('\n') && out.count('\n') == 1);
        int differ = 0;
        for (qsizetype i = 0; i < out.size(); ++i)
            differ += out[i] != line71[i];
        QCOMPARE(differ, 1);
        seen.insert(out);
    }
    // Two connections may draw the same place and byte by chance, so the check asks for more than
    // 150 different results rather than 200.
    QVERIFY(seen.size() > 150); // each connection its own byte
    // Any line's bytes: one byte but the line feed, the carriage return of a CR LF line too; a
    // line that is nothing but its line feed (an empty recorded line) has no byte to change.
    for (const QByteArray& line : {QByteArray("a\r\n"), QByteArray("\r\n"), QByteArray("\n")}) {
        for (quint64 connection = 1; connection <= 50; ++connection) {
            FaultPlan plan(5489, connection);
            plan.add(fault(1, "corrupt"), 1);
            const QByteArray out = plan.decide(1).shape(line);
            QCOMPARE(out.size(), line.size());
            QVERIFY(out.endsWith('\n') && out.count('\n') == 1);
            // In "\r\n" the carriage return is the only byte that may change, so it must change on
            // each connection; a lone "\n" must come back as it was.
            QCOMPARE(out == line, line == "\n");
        }
    }
    // Garbage is no line at all.
    FaultPlan plan(5489, 1);
    plan.add(fault(1, "garbage 300"), 1);
    const LineDecision d = plan.decide(1);
    QCOMPARE(d.shape(line71).size(), 300);
    // Without a line feed the 300 bytes can't be taken for complete lines. Their number comes from
    // the request and not from the 71 bytes passed in.
    QVERIFY(!d.shape(line71).contains('\n'));
    QCOMPARE(d.ending(), Ending::InOrder);
}

QTEST_APPLESS_MAIN(TestFaultPlan)
#include "tst_faultplan.moc"

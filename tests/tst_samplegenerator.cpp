/*
 * Pins how SampleGenerator turns 32-bit std::mt19937 outputs into numbers from 1 to 32767. A data
 * table checks the mapping alone, then draws are compared with an engine stepped by hand across a
 * discarded output. The last test has several threads draw from one generator and compares the
 * result with a single-threaded reference.
 */
#include "SampleGenerator.h"

#include <QTest>

#include <algorithm>
#include <thread>
#include <vector>

class TestSampleGenerator : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs slots in declaration order, so this one stays first: an earlier draw from
    // shared() would shift both expected values.
    void firstDrawsOfTheSharedGenerator();
    void mapping_data();
    void mapping();
    void rejectedOutputsAreSkipped();
    void concurrentDrawsShareOneSequence();
};

void TestSampleGenerator::firstDrawsOfTheSharedGenerator() {
    // Nothing else in this process draws before this test.
    QCOMPARE(SampleGenerator::shared().draw(), 23683);
    QCOMPARE(SampleGenerator::shared().draw(), 25684);
    QCOMPARE(&SampleGenerator::shared(), &SampleGenerator::shared());
}

void TestSampleGenerator::mapping_data() {
    QTest::addColumn<quint32>("output");
    QTest::addColumn<int>("r");
    // 3499211612 mod 32767 is 23682, and adding 1 gives 23683.
    QTest::newRow("first engine output") << 3499211612u << 23683;
    QTest::newRow("zero") << 0u << 1;
    QTest::newRow("32766") << 32766u << 32767;
    QTest::newRow("32767 wraps") << 32767u << 1;
    // 131076 full cycles of 32767 end here; the four outputs left over would favour 1 to 4, so
    // they map to 0.
    QTest::newRow("last accepted") << 4294967291u << 32767;
    QTest::newRow("first rejected") << 4294967292u << 0;
    QTest::newRow("highest rejected") << 4294967295u << 0;
}

void TestSampleGenerator::mapping() {
    QFETCH(quint32, output);
    QFETCH(int, r);
    QCOMPARE(SampleGenerator::mapOutput(output), r);
}

void TestSampleGenerator::rejectedOutputsAreSkipped() {
    // Output 293455322 (counting from 0) of the default-seeded engine is 4294967295, the first
    // that must be discarded. Start just before it.
    std::mt19937 engine;
    engine.discard(293455321);
    SampleGenerator generator(engine);

    // Stepping engine here must not move generator, which has to start from the same state.
    const int before = SampleGenerator::mapOutput(static_cast<quint32>(engine()));
    const quint32 rejected = static_cast<quint32>(engine());
    QCOMPARE(rejected, 4294967295u);
    const int after = SampleGenerator::mapOutput(static_cast<quint32>(engine()));

    QCOMPARE(generator.draw(), before);
    QCOMPARE(generator.draw(), after);
}

void TestSampleGenerator::concurrentDrawsShareOneSequence() {
    constexpr int threads = 4;
    constexpr int perThread = 50000;
    SampleGenerator reference;
    std::vector<int> expected(threads * perThread);
    for (int& r : expected)
        r = reference.draw();

    SampleGenerator shared;
    std::vector<std::vector<int>> drawn(threads);
    std::vector<std::thread> workers;
    // Each worker appends to its own vector, bound by reference; drawn is sized beforehand, so
    // these references stay valid.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&shared, &out = drawn[t]] {
            for (int i = 0; i < perThread; ++i)
                out.push_back(shared.draw());
        });
    for (auto& w : workers)
        w.join();

    // Together the threads took exactly the single-thread sequence: nothing lost or repeated.
    std::vector<int> all;
    for (const auto& d : drawn)
        all.insert(all.end(), d.begin(), d.end());
    // Which thread gets which value varies by run, so both sides are sorted; repeated values still
    // have to match in number.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    QVERIFY(all == expected);
    // And the next draw continues where the sequence left off.
    QCOMPARE(shared.draw(), reference.draw());
}

QTEST_APPLESS_MAIN(TestSampleGenerator)
#include "tst_samplegenerator.moc"

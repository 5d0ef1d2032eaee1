// Cost of building one sample line: the program's LineBuilder, the reference it replaced
// (std::to_chars for every number) and the yardstick's snprintf line of the same length; and a
// check that LineBuilder writes the reference's bytes over 100 million values.

#include "LineBuilder.h"
#include "LineIdentity.h"
#include "ReferenceLine.h"
#include "YardstickLine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Walk values as a stream produces them: sums of steps in (-1, 1), multiples of 1/16384.
std::vector<double> walks() {
    std::mt19937 engine;
    std::uniform_int_distribution<int> step(1, 32767);
    std::vector<double> out(4096);
    double walk = 0.0;
    for (double& w : out) {
        walk += static_cast<double>(2 * step(engine)) * (1.0 / 32768) - 1.0;
        w = walk;
    }
    return out;
}

template <QByteArray (*build)(double, qint64, double)> void BM_Line(benchmark::State& state) {
    const std::vector<double> w = walks();
    double mjd = 61389.56118435;
    std::int64_t count = 0;
    for (auto _ : state) {
        ++count;
        const QByteArray line = build(mjd, count, w[static_cast<std::size_t>(count) % w.size()]);
        benchmark::DoNotOptimize(line.constData());
        mjd += 1.0 / 86400000.0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_Line, LineBuilder::line)->Name("BM_LineBuilderLine");
BENCHMARK_TEMPLATE(BM_Line, ReferenceLine::line)->Name("BM_ReferenceLine");

void BM_YardstickLine(benchmark::State& state) {
    const std::vector<double> w = walks();
    double mjd = 61389.56118435;
    std::int64_t count = 0;
    char buf[YardstickLine::capacity];
    for (auto _ : state) {
        ++count;
        const std::size_t len =
            YardstickLine::format(buf, mjd, count, w[static_cast<std::size_t>(count) % w.size()]);
        benchmark::DoNotOptimize(len);
        benchmark::DoNotOptimize(buf);
        mjd += 1.0 / 86400000.0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_YardstickLine);

// Not a speed: the count of values LineBuilder wrote otherwise than the reference (must be 0),
// as the label "values=... mismatches=...". Runs once, whatever --benchmark_repetitions says;
// leave it out with --benchmark_filter=-BM_LineIdentity.
void BM_LineIdentity(benchmark::State& state) {
    for (auto _ : state) {
        const LineIdentity::Result result = LineIdentity::compare(20261216, 100'000'000);
        state.SetLabel("values=" + std::to_string(result.values) +
                       " mismatches=" + std::to_string(result.mismatches));
        if (result.mismatches != 0)
            std::fprintf(stderr, "first mismatch: %s\n", result.first.constData());
    }
}
BENCHMARK(BM_LineIdentity)->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();

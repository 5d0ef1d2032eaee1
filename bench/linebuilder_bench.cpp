// Cost of building one sample line: the program's LineBuilder, and the yardstick's
// snprintf line of the same length as a measure for it.

#include "LineBuilder.h"
#include "YardstickLine.h"

#include <benchmark/benchmark.h>

#include <random>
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

void BM_LineBuilderLine(benchmark::State& state) {
    const std::vector<double> w = walks();
    double mjd = 61389.56118435;
    std::int64_t count = 0;
    for (auto _ : state) {
        ++count;
        const QByteArray line =
            LineBuilder::line(mjd, count, w[static_cast<std::size_t>(count) % w.size()]);
        benchmark::DoNotOptimize(line.constData());
        mjd += 1.0 / 86400000.0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LineBuilderLine);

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

} // namespace

BENCHMARK_MAIN();

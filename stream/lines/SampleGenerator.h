#pragma once

#include <QtGlobal>

#include <mutex>
#include <random>

// The random source of the walks: mt19937, mapped to 1..32767.
// Draws from several threads never overlap; each draw is one indivisible step.
class SampleGenerator {
public:
    // The engine's standard seed, which every stream used before a seed could be chosen.
    static constexpr quint32 defaultSeed = std::mt19937::default_seed; // 5489

    // Starts from `engine`'s state; by default the engine's standard default seed.
    explicit SampleGenerator(const std::mt19937& engine = std::mt19937()) : engine(engine) {}
    explicit SampleGenerator(quint32 seed) : engine(seed) {}
    SampleGenerator(const SampleGenerator&) = delete;
    SampleGenerator& operator=(const SampleGenerator&) = delete;

    // The one generator every client stream draws from. Created on first use and never
    // destroyed, so a thread still drawing during process exit finds it intact.
    static SampleGenerator& shared();

    // Maps one engine output to 1..32767, or returns 0 for the four highest outputs, which
    // are discarded so that every value is equally likely.
    static int mapOutput(quint32 x) {
        constexpr quint32 limit = 131076u * 32767u; // 4294967292
        if (x >= limit)
            return 0;
        return static_cast<int>(x % 32767u) + 1;
    }

    int draw();
    // The same, for a generator that only one thread ever draws from: without the lock. Here,
    // not in the source file, so that a stream drawing a line at a time makes no call for it.
    int drawAlone() {
        for (;;) {
            if (const int r = mapOutput(static_cast<quint32>(engine())))
                return r;
        }
    }

    // The step of a random walk for a draw `r`: (2r)/32768 - 1, exact in a double.
    static double step(int r) { return static_cast<double>(2 * r) * (1.0 / 32768) - 1.0; }

private:
    std::mutex mutex;
    std::mt19937 engine;
};

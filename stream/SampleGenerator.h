#pragma once

#include <QtGlobal>

#include <mutex>
#include <random>

// The random source of the walks: mt19937 with its default seed, mapped to 1..32767.
// Draws from several threads never overlap; each draw is one indivisible step.
class SampleGenerator {
public:
    // Starts from `engine`'s state; by default the engine's standard default seed.
    explicit SampleGenerator(const std::mt19937& engine = std::mt19937()) : engine(engine) {}
    SampleGenerator(const SampleGenerator&) = delete;
    SampleGenerator& operator=(const SampleGenerator&) = delete;

    // The one generator every client stream draws from. Created on first use and never
    // destroyed, so a thread still drawing during process exit finds it intact.
    static SampleGenerator& shared();

    // Maps one engine output to 1..32767, or returns 0 for the four highest outputs, which
    // are discarded so that every value is equally likely.
    static int mapOutput(quint32 x);

    int draw();

private:
    std::mutex mutex;
    std::mt19937 engine;
};

#pragma once

#include "SampleGenerator.h"

#include <QtGlobal>

#include <optional>

// How the streams draw their values and tell the time. The defaults are the usual streams: one
// generator with the standard seed, shared by every connection, and the system clock. A test
// that wants to predict every byte picks a seed, walks of their own and the virtual clock.
struct StreamSettings {
    quint32 seed = SampleGenerator::defaultSeed;
    // Every connection draws from a generator of its own, seeded with `seed`, so that each one
    // receives what a lone first client of a fresh server receives.
    bool ownWalks = false;
    // Set: the clock is virtual, starts here (ms since 1970) and moves only when told.
    std::optional<qint64> virtualStartMs;
};

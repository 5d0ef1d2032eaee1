#pragma once

#include "ReplaySettings.h"
#include "SampleGenerator.h"

#include <QtGlobal>

#include <memory>
#include <optional>

// How the streams draw their values (or which recording they replay) and tell the time. The
// defaults are the usual streams: one generator with the standard seed, shared by every connection,
// and the system clock. A test that wants to predict every byte picks a seed, walks of their own
// and the virtual clock.
struct StreamSettings {
    quint32 seed = SampleGenerator::defaultSeed;
    // Every connection draws from a generator of its own, seeded with `seed`, so that each one
    // receives what a lone first client of a fresh server receives.
    bool ownWalks = false;
    // Set: the clock is virtual, starts here (ms since 1970) and moves only when told.
    std::optional<qint64> virtualStartMs;
    // Set: every stream replays this capture (or plain list) instead of the walks.
    std::shared_ptr<const ReplaySettings> replay = nullptr;
};

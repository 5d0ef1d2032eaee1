#pragma once

#include <cstdint>
#include <ctime>

// The monotonic clock every figure of the benchmark is measured on.
class MonotonicClock {
public:
    static std::int64_t nowNs() {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }
};

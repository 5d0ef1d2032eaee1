#pragma once

#include <cstdint>

// Reads a process's CPU time, thread count and peak resident size from /proc.
class ProcSampler {
public:
    explicit ProcSampler(int pid) : pid(pid) {}

    // CPU time of all its threads so far, in microseconds; -1 if unreadable. Read from the
    // process's CPU-time clock (nanosecond resolution) where the kernel lets us, else from its
    // user and system time in /proc (clock ticks, often 10 ms: too coarse for light loads).
    std::int64_t cpuUs() const;
    // Current thread count; -1 if unreadable.
    int threads() const;
    // Peak resident set size so far (VmHWM), in KiB; -1 if unreadable.
    std::int64_t peakRssKb() const;

private:
    std::int64_t cpuClockUs() const;
    std::int64_t statUs() const;
    std::int64_t statusField(const char* name) const;

    int pid;
};

#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <mutex>

// The clocks and waits a client stream paces itself with. The system implementation reads the
// real clocks; tests substitute one they control.
class StreamClock {
public:
    virtual ~StreamClock() = default;

    // The process-wide clock on the real wall clock and monotonic clock.
    static StreamClock& system();

    // Wall clock in whole milliseconds since 1970-01-01 00:00:00 UTC.
    virtual qint64 wallMs() const = 0;
    // The same clock in microseconds, to tell how far off a due time is within its millisecond.
    virtual qint64 wallUs() const = 0;
    // Monotonic clock in microseconds from an arbitrary origin.
    virtual qint64 monoUs() const = 0;

    // Called once on each client thread before its first pass, to make its sleeps end as close
    // to their deadlines as the platform allows.
    virtual void prepareThread() {}

    // Sleeps at least `us` microseconds measured on the monotonic clock.
    virtual void sleepAtLeastUs(int us) = 0;

    // Waits under `lock` on `cv` until the wall clock reaches `dueMs` or `wake()` holds. The wait
    // follows the wall clock: set forward past `dueMs`, it ends at once; set back, it lasts longer.
    virtual void waitUntilWall(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                               qint64 dueMs, const std::function<bool()>& wake) = 0;
};

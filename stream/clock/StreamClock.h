#pragma once

#include <QtGlobal>

class ThreadWaker;

// The clocks and waits a client stream paces itself with. The system implementation reads the
// real clocks; tests substitute one they control.
class StreamClock {
public:
    virtual ~StreamClock() = default;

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

    // Sleeps on `waker` until the wall clock reaches `dueMs` or the waker is woken. The wait
    // follows the wall clock: set forward past `dueMs`, it ends at once; set back, it lasts longer.
    virtual void waitUntilWall(ThreadWaker& waker, qint64 dueMs) = 0;

    // True when the clock has reached `dueMs`; a clock that moves by steps then moves the
    // stream's own time there. Never waits.
    virtual bool reach(qint64 dueMs) { return wallMs() >= dueMs; }

    // Called on the GUI thread when the stream's pause ends.
    virtual void resumed() {}

    // True when a line the connection cannot take yet is waited for rather than dropped: where
    // time moves only when told, a slow reader holds up only its own stream.
    virtual bool keepsEveryLine() const { return false; }

    // The time up to which the stream has written every line due, once it waits for the clock
    // to move; -1 where the clock does not tell (the real clock never waits to be moved).
    virtual qint64 settledAt() const { return -1; }
};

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

    // Sleeps on `waker` until the wall clock reaches `dueUs` (µs since 1970) or the waker is
    // woken. The wait follows the wall clock: set forward past `dueUs`, it ends at once; set
    // back, it lasts longer.
    virtual void waitUntilWallUs(ThreadWaker& waker, qint64 dueUs) = 0;

    // True when the clock has reached `dueUs`; a clock that moves by steps then moves the
    // stream's own time there. Never waits.
    virtual bool reachUs(qint64 dueUs) { return wallUs() >= dueUs; }
    // The furthest time the stream may reach now without waiting, in ms: the wall clock's time,
    // or for a clock that moves by steps, where it has been moved to.
    virtual qint64 horizonMs() const { return wallMs(); }

    // Called on the GUI thread when the stream's pause ends.
    virtual void resumed() {}
};

#pragma once

#include "StreamClock.h"

#include <atomic>

// A clock the test sets by hand. Sleeps return at once, moving the monotonic time on by what
// they asked for; a wait for a wall-clock time polls the hand-set time, so a test can end it by
// moving the clock.
class TestClock : public StreamClock {
public:
    explicit TestClock(qint64 wallMs = 1677326400000) : wall(wallMs) {} // 2023-02-25 12:00 UTC

    void set(qint64 ms) { wall.store(ms); }
    void advance(qint64 ms) { wall.fetch_add(ms); }
    int sleeps() const { return sleepcount.load(); }

    qint64 wallMs() const override { return wall.load(); }
    qint64 wallUs() const override { return wall.load() * 1000; }
    // Moves only with the sleeps, as if each lasted exactly what was asked.
    qint64 monoUs() const override { return mono.load(); }
    void sleepAtLeastUs(int us) override;
    void waitUntilWallUs(ThreadWaker& waker, qint64 dueUs) override;

private:
    std::atomic<qint64> wall;
    std::atomic<int> sleepcount{0};
    std::atomic<qint64> mono{0};
};

// A clock standing where it was set that reaches every time asked, as a virtual clock moved far
// ahead does: a stream on it takes every line due in batches, all stamped with that time.
class ReachingClock : public TestClock {
public:
    using TestClock::TestClock;
    bool reachUs(qint64) override { return true; }
};

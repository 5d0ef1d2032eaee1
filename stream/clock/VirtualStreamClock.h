#pragma once

#include "StreamClock.h"

#include <algorithm>
#include <atomic>
#include <limits>

class VirtualClock;

// One stream's view of the virtual clock. The stream's own time moves through the due times of
// its lines towards the virtual clock's time, so that a line due during an advance carries its
// due time, whatever the thread's timing; waits never take real time. Once the stream has
// written everything due up to the clock's time, it sleeps until the clock moves. Due times in
// microseconds fall due at the millisecond that reaches them.
class VirtualStreamClock : public StreamClock {
public:
    // The stream starts at the clock's current time.
    explicit VirtualStreamClock(VirtualClock& clock);

    qint64 wallMs() const override { return nowMs(); }
    qint64 wallUs() const override { return nowMs() * 1000; }
    qint64 monoUs() const override { return mono.load(); }
    // Takes no real time: only the stream's monotonic count moves.
    void sleepAtLeastUs(int us) override { mono.fetch_add(us); }
    void waitUntilWallUs(ThreadWaker& waker, qint64 dueUs) override;
    bool reachUs(qint64 dueUs) override;
    qint64 horizonMs() const override;
    void resumed() override;

private:
    // The stream's time: the later of where its thread has taken it and where a resume put it.
    // Kept apart, so that the thread moves its own time, once for every line, with a plain store
    // rather than an exchange against the GUI thread's resume.
    qint64 nowMs() const {
        return std::max(local.load(std::memory_order_relaxed), resumedAt.load());
    }
    // The stream's thread only.
    void raiseLocal(qint64 ms) {
        if (ms > local.load(std::memory_order_relaxed))
            local.store(ms, std::memory_order_relaxed);
    }

    VirtualClock& clock;
    std::atomic<qint64> local; // written by the stream's thread; only ever moves forward
    std::atomic<qint64> resumedAt{std::numeric_limits<qint64>::min()}; // by resumed()
    std::atomic<qint64> mono{0}; // written by the stream's thread
};

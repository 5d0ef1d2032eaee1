#pragma once

#include "StreamClock.h"

// The real clocks: the system wall clock and the monotonic clock.
class SystemStreamClock : public StreamClock {
public:
    // The process-wide clock that client streams pace themselves with.
    static SystemStreamClock& shared();

    qint64 wallMs() const override;
    qint64 wallUs() const override;
    qint64 monoUs() const override;
    void prepareThread() override;
    void sleepAtLeastUs(int us) override;
    void waitUntilWallUs(ThreadWaker& waker, qint64 dueUs) override;
};

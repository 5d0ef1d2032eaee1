#include "VirtualStreamClock.h"

#include "ThreadWaker.h"
#include "VirtualClock.h"

VirtualStreamClock::VirtualStreamClock(VirtualClock& clock) : clock(clock), local(clock.nowMs()) {}

bool VirtualStreamClock::reach(qint64 dueMs) {
    // Due within the time the clock has moved: the stream's time goes to it. The clock only
    // moves forward, so this needs no lock.
    if (dueMs > clock.nowMs())
        return false;
    raiseLocal(dueMs);
    return true;
}

void VirtualStreamClock::waitUntilWall(ThreadWaker& waker, qint64 dueMs) {
    if (reach(dueMs))
        return;
    clock.addWaiter(waker);
    // Looked at again once the waker is known: a move in between wakes it.
    const qint64 now = clock.nowMs();
    if (dueMs <= now) {
        clock.removeWaiter(waker);
        raiseLocal(dueMs);
        return;
    }
    raiseLocal(now);
    settled.store(now);
    waker.sleep(); // until the clock moves, the stream is paused or resumed, or stopped
    clock.removeWaiter(waker);
}

void VirtualStreamClock::resumed() {
    // The paused time has passed for this stream too: what fell due meanwhile follows at once,
    // stamped with the time of the resume, as after a pause on the real clock.
    raiseLocal(clock.nowMs());
}

void VirtualStreamClock::raiseLocal(qint64 ms) {
    qint64 seen = local.load();
    while (seen < ms && !local.compare_exchange_weak(seen, ms)) {
    }
}

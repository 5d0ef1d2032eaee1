#include "VirtualStreamClock.h"

#include "ThreadWaker.h"
#include "VirtualClock.h"

#include <limits>

VirtualStreamClock::VirtualStreamClock(VirtualClock& clock) : clock(clock), local(clock.nowMs()) {}

namespace {

// The millisecond at which a time in µs falls due: the first that is not before it.
qint64 dueMsOf(qint64 dueUs) {
    constexpr qint64 usPerMs = 1000;
    constexpr qint64 never = std::numeric_limits<qint64>::max();
    if (dueUs > never - usPerMs)
        return never;
    return dueUs >= 0 ? (dueUs + usPerMs - 1) / usPerMs : dueUs / usPerMs;
}

} // namespace

bool VirtualStreamClock::reachUs(qint64 dueUs) {
    // Due within the time the clock has moved: the stream's time goes to it. The clock only
    // moves forward, so this needs no lock.
    const qint64 dueMs = dueMsOf(dueUs);
    if (dueMs > clock.nowMs())
        return false;
    raiseLocal(dueMs);
    return true;
}

qint64 VirtualStreamClock::horizonMs() const {
    return clock.nowMs();
}

void VirtualStreamClock::waitUntilWallUs(ThreadWaker& waker, qint64 dueUs) {
    if (reachUs(dueUs))
        return;
    const qint64 dueMs = dueMsOf(dueUs);
    clock.addWaiter(waker);
    // Looked at again once the waker is known: a move in between wakes it.
    const qint64 now = clock.nowMs();
    if (dueMs <= now) {
        clock.removeWaiter(waker);
        raiseLocal(dueMs);
        return;
    }
    raiseLocal(now);
    waker.sleep(); // until the clock moves, the stream is paused or resumed, or stopped
    clock.removeWaiter(waker);
}

void VirtualStreamClock::resumed() {
    // The paused time has passed for this stream too: what fell due meanwhile follows at once,
    // stamped with the time of the resume, as after a pause on the real clock.
    const qint64 now = clock.nowMs();
    qint64 seen = resumedAt.load();
    while (seen < now && !resumedAt.compare_exchange_weak(seen, now)) {
    }
}

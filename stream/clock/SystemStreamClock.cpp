#include "SystemStreamClock.h"

#include "ThreadWaker.h"

#include <chrono>
#include <thread>

SystemStreamClock& SystemStreamClock::shared() {
    // Never destroyed: client threads may still read it while the process exits.
    static SystemStreamClock* const clock = new SystemStreamClock;
    return *clock;
}

qint64 SystemStreamClock::wallMs() const {
    using namespace std::chrono;
    // system_clock counts from 1970-01-01 UTC; duration_cast drops the sub-millisecond part.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 SystemStreamClock::wallUs() const {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 SystemStreamClock::monoUs() const {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemStreamClock::sleepAtLeastUs(int us) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + microseconds(us);
    // A sleep may end early (a signal, coarse timers): sleep again until the time has passed.
    for (auto now = steady_clock::now(); now < until; now = steady_clock::now())
        std::this_thread::sleep_for(until - now);
}

void SystemStreamClock::waitUntilWallUs(ThreadWaker& waker, qint64 dueUs) {
    waker.sleepUntilWallUs(dueUs);
}

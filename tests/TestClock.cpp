#include "TestClock.h"

#include "ThreadWaker.h"

#include <QDateTime>

void TestClock::sleepAtLeastUs(int us) {
    mono.fetch_add(us);
    sleepcount.fetch_add(1);
}

void TestClock::waitUntilWallUs(ThreadWaker& waker, qint64 dueUs) {
    // Looks at the hand-set time every real millisecond, unless woken first.
    while (wall.load() * 1000 < dueUs) {
        const qint64 realNowUs = QDateTime::currentMSecsSinceEpoch() * 1000;
        if (waker.sleepUntilWallUs(realNowUs + 1000))
            return;
    }
}

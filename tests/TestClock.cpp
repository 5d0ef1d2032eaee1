#include "TestClock.h"

#include "ThreadWaker.h"

#include <QDateTime>

void TestClock::sleepAtLeastUs(int us) {
    mono.fetch_add(us);
    sleepcount.fetch_add(1);
}

void TestClock::waitUntilWall(ThreadWaker& waker, qint64 dueMs) {
    // Looks at the hand-set time every real millisecond, unless woken first.
    while (wall.load() < dueMs) {
        const qint64 realNowMs = QDateTime::currentMSecsSinceEpoch();
        if (waker.sleepUntilWall(realNowMs + 1))
            return;
    }
}

#include "TestClock.h"

#include <chrono>

void TestClock::sleepAtLeastUs(int us) {
    mono.fetch_add(us);
    sleepcount.fetch_add(1);
}

void TestClock::waitUntilWall(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                              qint64 dueMs, const std::function<bool()>& wake) {
    while (!wake() && wall.load() < dueMs)
        cv.wait_for(lock, std::chrono::milliseconds(1));
}

/*
 * Sleeps on a condition variable with a flag that remembers a wake sent before the sleep began.
 */
#include "ThreadWaker.h"

#include <chrono>

ThreadWaker::ThreadWaker() = default;
ThreadWaker::~ThreadWaker() = default;

bool ThreadWaker::sleepUntilWallUs(qint64 dueUs) {
    using namespace std::chrono;
    std::unique_lock<std::mutex> lock(mutex);
    const system_clock::time_point due{microseconds(dueUs)};
    const bool woke = cv.wait_until(lock, due, [this] { return woken; });
    // Cleared while the lock is held, so a wake that comes later stays for the next sleep.
    woken = false;
    return woke;
}

void ThreadWaker::sleep() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [this] { return woken; });
    woken = false;
}

void ThreadWaker::wake() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        woken = true;
    }
    cv.notify_all();
}

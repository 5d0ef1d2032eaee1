/*
 * Lets a thread sleep until a wall-clock deadline or a wake from another thread. A wake leaves a
 * mark, a semaphore count or a set flag, so a sleep that starts after it ends at once. The sleep
 * that it ends clears the mark, so several wakes before one sleep count as one.
 */
#include "ThreadWaker.h"

#ifdef Q_OS_LINUX
#include <cerrno>
#include <ctime>

ThreadWaker::ThreadWaker() {
    ::sem_init(&sem, 0, 0);
}

ThreadWaker::~ThreadWaker() {
    ::sem_destroy(&sem);
}

bool ThreadWaker::sleepUntilWall(qint64 dueMs) {
    // sem_timedwait measures its deadline on CLOCK_REALTIME, which the kernel re-checks when
    // the clock is set.
    const timespec due{static_cast<time_t>(dueMs / 1000),
                       static_cast<long>(dueMs % 1000) * 1000000};
    int rc;
    do
        rc = ::sem_timedwait(&sem, &due);
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return false; // the deadline passed
    drain();
    return true;
}

void ThreadWaker::sleep() {
    // An interrupting signal is no wake, so the wait starts again.
    while (::sem_wait(&sem) != 0 && errno == EINTR) {
    }
    drain();
}

void ThreadWaker::wake() {
    int value = 0;
    // One pending wake is enough; more would only end later sleeps for nothing.
    if (::sem_getvalue(&sem, &value) == 0 && value > 0)
        return;
    ::sem_post(&sem);
}

// Two wakers can both read a count of zero and both post; the surplus would end the next sleep
// early.
void ThreadWaker::drain() {
    while (::sem_trywait(&sem) == 0) {
    }
}

#else
#include <chrono>

ThreadWaker::ThreadWaker() = default;
ThreadWaker::~ThreadWaker() = default;

bool ThreadWaker::sleepUntilWall(qint64 dueMs) {
    using namespace std::chrono;
    std::unique_lock<std::mutex> lock(mutex);
    const system_clock::time_point due{milliseconds(dueMs)};
    const bool woke = cv.wait_until(lock, due, [this] { return woken; });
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
#endif

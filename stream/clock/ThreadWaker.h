#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <condition_variable>
#include <mutex>
#else
#include <semaphore.h>
#endif

// Where a client thread sleeps between its passes, and how another thread ends that sleep
// early. A wake() that comes while the thread is not asleep ends its next sleep at once, so a
// wake between a check and the sleep is never lost; callers re-check what they wait for.
class ThreadWaker {
public:
    ThreadWaker();
    ~ThreadWaker();
    ThreadWaker(const ThreadWaker&) = delete;
    ThreadWaker& operator=(const ThreadWaker&) = delete;

    // Sleeps until the wall clock reaches `dueUs` (µs since 1970-01-01 UTC) or wake(). The
    // deadline is absolute on the wall clock: set forward past it, the sleep ends at once. True
    // when ended by wake().
    bool sleepUntilWallUs(qint64 dueUs);
    // Sleeps until wake().
    void sleep();
    // Ends the current or next sleep. Any thread.
    void wake();

private:
#ifdef Q_OS_WIN
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
#else
    // One futex wait per sleep, on the wall clock; a condition variable costs a second system
    // call on every timed-out wait to hand its mutex back.
    void drain();
    sem_t sem;
#endif
};

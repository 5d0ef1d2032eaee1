#include "ThreadWaker.h"

#include <cerrno>
#include <ctime>

ThreadWaker::ThreadWaker() {
    ::sem_init(&sem, 0, 0);
}

ThreadWaker::~ThreadWaker() {
    ::sem_destroy(&sem);
}

bool ThreadWaker::sleepUntilWallUs(qint64 dueUs) {
    // sem_timedwait measures its deadline on CLOCK_REALTIME, which the kernel re-checks when
    // the clock is set. A deadline before 1970 has passed already.
    if (dueUs < 0)
        dueUs = 0;
    const timespec due{static_cast<time_t>(dueUs / 1000000),
                       static_cast<long>(dueUs % 1000000) * 1000};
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

void ThreadWaker::drain() {
    while (::sem_trywait(&sem) == 0) {
    }
}

#include "SystemStreamClock.h"

#include <sys/prctl.h>

void SystemStreamClock::prepareThread() {
    // The kernel may end a sleep up to the thread's timer slack (50 µs by default) after its
    // deadline, to batch wake-ups. A line is due at its millisecond, not up to 50 µs after it.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

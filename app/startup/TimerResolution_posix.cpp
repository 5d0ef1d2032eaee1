#include "TimerResolution.h"

void TimerResolution::raise() {
    // POSIX sleeps on high-resolution timers already; Linux's default timer slack (50 µs) is far
    // below the 1 ms asked for, so nothing needs changing.
}

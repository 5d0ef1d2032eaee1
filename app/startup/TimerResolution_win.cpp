#include "TimerResolution.h"

// <timeapi.h> needs the types that <windows.h> declares.
#include <windows.h>

#include <timeapi.h>

void TimerResolution::raise() {
    // Windows sleeps in scheduler ticks of about 15.6 ms unless asked for finer ones.
    timeBeginPeriod(1);
}

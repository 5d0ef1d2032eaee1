#include "TimerResolution.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
// <timeapi.h> needs the types that <windows.h> declares.
#include <windows.h>

#include <timeapi.h>
#endif

void TimerResolution::raise() {
#ifdef Q_OS_WIN
    // Windows sleeps in scheduler ticks of about 15.6 ms unless asked for finer ones.
    timeBeginPeriod(1);
#else
    // Linux sleeps on high-resolution timers already; the default timer slack (50 µs) is far
    // below the 1 ms asked for, so nothing needs changing.
#endif
}

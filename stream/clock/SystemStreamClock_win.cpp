#include "SystemStreamClock.h"

void SystemStreamClock::prepareThread() {
    // Sleeps end at the system timer's resolution, which start-up raises for the whole process.
}

#pragma once

// Asks the platform for 1 ms timer resolution for the life of the process.
class TimerResolution {
public:
    static void raise();
};

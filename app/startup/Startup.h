#pragma once

#include "HeadlessStart.h"

#include <QtGlobal>

// The process set-up that the program and the benchmark server share, in the order it must
// happen: construct a Startup first thing in main(), call applicationCreated() once the
// application object exists and listening() once the server listens.
class Startup {
public:
    // The program being started: the one with a window, or the one without.
    enum class Front { Window, Headless };

    // Before the application object: 1 ms timer resolution, the toolkit's start-up remarks
    // kept off standard error (QtRemarkFilter), the descriptor limit raised, broken pipes that
    // fail writes instead of ending the process, and for the window program the offscreen
    // platform where there is no display.
    Startup(int argc, char** argv, Front front);

    // The application's version, and the platform's stop request made to quit the event loop
    // as the Quit button does.
    void applicationCreated();

    // Tells an operator without a window where clients connect.
    void listening(quint16 port) const { headless.announce(port); }

private:
    HeadlessStart headless;
};

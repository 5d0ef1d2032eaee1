#include "QuitOnSignal.h"

#include <QCoreApplication>

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <mutex>

namespace {

// The live QuitOnSignal, if any. The console handler runs on a thread of the system's and may
// come at any time until the process ends, also while that object is being destroyed.
std::mutex targetMutex;
QuitOnSignal* target = nullptr;

BOOL WINAPI onConsoleControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
        // Hand the quit to the GUI thread; during shutdown there is nothing left to quit.
        const std::lock_guard<std::mutex> lock(targetMutex);
        if (target)
            QMetaObject::invokeMethod(
                target, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }
        // Returning from a close event ends the process at once, with a status of its own;
        // wait instead, so that main() returns 0 as after Quit (the system waits a few seconds).
        if (event == CTRL_CLOSE_EVENT)
            ::Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

// A GUI program has no console of its own. Started from one, it joins it so that Ctrl+C there
// reaches it; warnings then go to that console unless standard error was redirected.
bool joinParentConsole() {
    if (::GetConsoleWindow() == nullptr && !::AttachConsole(ATTACH_PARENT_PROCESS))
        return false;
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if ((err == nullptr || err == INVALID_HANDLE_VALUE || _fileno(stderr) < 0) &&
        std::freopen("CONOUT$", "w", stderr) != nullptr)
        std::setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}

} // namespace

QuitOnSignal::QuitOnSignal(QObject* parent) : QObject(parent) {
    {
        const std::lock_guard<std::mutex> lock(targetMutex);
        target = this;
    }
    static const bool joined =
        joinParentConsole() && ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
    Q_UNUSED(joined);
}

QuitOnSignal::~QuitOnSignal() {
    // The handler stays installed: without it a second Ctrl+C during the rest of the shutdown
    // would end the process with a status of its own instead of 0.
    const std::lock_guard<std::mutex> lock(targetMutex);
    if (target == this)
        target = nullptr;
}

void QuitOnSignal::ignoreBrokenPipe() {
    // Windows raises no signal for a write to a closed pipe or connection: the write fails.
}

#include "QuitOnSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifdef Q_OS_WIN
#include <windows.h>

#include <cstdio>
#include <io.h>

namespace {
BOOL WINAPI onConsoleControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        // Runs on a thread of the system's: hand the quit to the GUI thread.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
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
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};

void onSignalHandler(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}
} // namespace
#endif

QuitOnSignal::QuitOnSignal(QObject* parent) : QObject(parent) {
#ifdef Q_OS_WIN
    if (joinParentConsole())
        ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Cannot watch for SIGINT and SIGTERM");
        return;
    }
    notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitOnSignal::onSignal);

    struct sigaction action = {};
    action.sa_handler = onSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
#endif
}

QuitOnSignal::~QuitOnSignal() {
#ifdef Q_OS_WIN
    ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
#else
    if (notifier) {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        delete notifier;
        notifier = nullptr;
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
#endif
}

void QuitOnSignal::onSignal() {
#ifndef Q_OS_WIN
    char buf[16];
    while (::read(signalPipe[0], buf, sizeof buf) > 0) {
    }
#endif
    QCoreApplication::quit();
}

#pragma once

#include <QObject>

class QSocketNotifier;

// Makes the platform's request to stop end the event loop exactly as the Quit button does.
// POSIX: SIGINT, SIGTERM and SIGHUP; the signal handler only writes a byte to a pipe, the quit
// happens on the GUI thread. Windows: Ctrl+C, Ctrl+Break and closing the console when the
// program was started from one (closing the window, WM_CLOSE, ends it through the toolkit
// already). The handling stays until the process ends, so that a second request during
// shutdown changes nothing.
class QuitOnSignal : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

    // Keeps a write to a connection or a pipe whose reader has gone (standard error, for
    // example) from ending the process: the write fails instead. For the whole process; call
    // before anything is written.
    static void ignoreBrokenPipe();

private:
    void quitOnRequest();

    QSocketNotifier* notifier = nullptr;
};

#pragma once

#include <QObject>

class QSocketNotifier;

// Makes the platform's request to stop end the event loop exactly as the Quit button does.
// POSIX: SIGINT and SIGTERM; the signal handler only writes a byte to a pipe, the quit happens on
// the GUI thread. Windows: Ctrl+C, Ctrl+Break and closing the console when the program was
// started from one (closing the window, WM_CLOSE, ends it through the toolkit already).
class QuitOnSignal : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

private:
    void onSignal();

    QSocketNotifier* notifier = nullptr;
};

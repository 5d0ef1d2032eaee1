#pragma once

#include <QObject>

class QSocketNotifier;

// Makes SIGINT and SIGTERM end the event loop exactly as the Quit button does. The signal
// handler only writes a byte to a pipe; the quit happens on the GUI thread.
class QuitOnSignal : public QObject {
    Q_OBJECT

public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

private:
    void onSignal();

    QSocketNotifier* notifier = nullptr;
};

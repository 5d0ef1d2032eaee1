#pragma once

#include "FaultEventQueue.h"
#include "SimpleServer.h"

#include <QWidget>

class ConnectionLog;
class FaultLogSummary;
class ServerCore;
class QBoxLayout;
class QLabel;
class QPushButton;
class RateBox;

// The main window: header, connection log, rate control, Pause, Quit and a status line, over the
// server core it shows and works. Each widget has an object name (its member's name, or "header",
// "raterow" and "ratelabel"), by which tests and tools find it.
class ServerGui : public QWidget {
    Q_OBJECT

public:
    // Shows `core` (which must outlive the window) with its rate and pause; the control
    // channel, when the core has one open, shows in the status line.
    explicit ServerGui(ServerCore& core);
    ~ServerGui() override;

    SimpleServer* server() const { return simpleServer; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void newConnect(quint16 port);
    void connectionClosed(quint16 port);
    void faultFired(const FaultEvent& event);

private:
    // The steps of construction, top to bottom.
    QLabel* makeHeader();
    QWidget* makeRateRow();
    void makeButtons(QBoxLayout& box);
    void wire();

    void showStatus();
    // The status line's part on the replay, the seed, the walks and the clock; empty for the
    // usual streams.
    QString streamsText() const;
    void keepStatusWhole();
    void showPaused(bool paused);
    void showRefusedRate(const QString& typed);
    QColor logBackground() const;

    ServerCore& core;
    SimpleServer* simpleServer = nullptr;
    ConnectionLog* logview = nullptr;
    FaultLogSummary* faultlog = nullptr;
    QLabel* statusline = nullptr;
    RateBox* ratebox = nullptr;
    QPushButton* pausebutton = nullptr;
    QPushButton* quitbutton = nullptr;
    QString rateNote; // a typed rate refused, until the next rate applies
};

#pragma once

#include "Datarate.h"
#include "FaultEventQueue.h"
#include "SimpleServer.h"

#include <QWidget>

class ConnectionLog;
class ControlServer;
class QBoxLayout;
class QLabel;
class QPushButton;
class RateBox;

// The main window: header, connection log, rate control, Pause, Quit and a status line. Owns the
// server. Each widget has an object name (its member's name, or "header", "raterow" and
// "ratelabel"), by which tests and tools find it.
class ServerGui : public QWidget {
    Q_OBJECT

public:
    // Listens on `port` (0 picks a free one) and starts with the rate `datarate`, paused if
    // `paused`; whether the port could be bound, server()->isListening() tells.
    // `streams`: how the streams draw their values and tell the time.
    explicit ServerGui(quint16 port = SimpleServer::defaultPort, int datarate = Datarate::startMs,
                       bool paused = false, const StreamSettings& streams = {});
    ~ServerGui() override;

    SimpleServer* server() const { return simpleserver; }

    // Lets the control channel work the window's controls as the operator does, and shows its
    // port in the status line.
    void connectControl(ControlServer& control);

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void newConnect(quint16 port);
    void connectionClosed(quint16 port);
    void faultFired(const FaultEvent& event);

private:
    // The steps of construction, top to bottom.
    QLabel* makeHeader();
    QWidget* makeRateRow(int datarate);
    void makeButtons(QBoxLayout& box);
    void wire();

    void showStatus();
    // The status line's part on the seed, the walks and the clock; empty for the usual streams.
    QString streamsText() const;
    void keepStatusWhole();
    void showPaused(bool paused);
    void showRefusedRate(const QString& typed);
    QColor logBackground() const;

    ConnectionLog* logview = nullptr;
    SimpleServer* simpleserver = nullptr;
    QLabel* statusline = nullptr;
    RateBox* ratebox = nullptr;
    QPushButton* pausebutton = nullptr;
    QPushButton* quitbutton = nullptr;
    quint16 controlport = 0; // 0 while no control channel is open
    QString ratenote;        // a typed rate refused, until the next rate applies
};

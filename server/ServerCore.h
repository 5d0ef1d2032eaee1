#pragma once

#include "Datarate.h"
#include "FaultRequest.h"
#include "SimpleServer.h"
#include "StreamSettings.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class ControlServer;
class EventRecord;

// What both programs run, the window and the headless one: the stream server with the operator's
// two settings (the interval and the pause), the faults armed at start, the control channel and
// the event record. A front-end shows it and changes it through setRate() and setPaused(); the
// control channel does the same, so that either sees the other's changes (rateChanged,
// pausedChanged). When the server is reset, both settings go back to the options' values.
class ServerCore : public QObject {
    Q_OBJECT

public:
    struct Options {
        quint16 port = SimpleServer::defaultPort;
        // Where clients connect: every address of both families unless one is chosen.
        QHostAddress address = QHostAddress::Any;
        int interval = Datarate::startMs;
        bool paused = false;
        StreamSettings streams;
        // Armed before any client can be accepted, so that the very first one meets them.
        std::vector<FaultRequest> faults;
    };

    // Listens at once; whether it could, isListening() tells.
    explicit ServerCore(const Options& options, QObject* parent = nullptr);
    ~ServerCore() override;

    bool isListening() const { return server().isListening(); }
    // The message to end on when it could not listen.
    QString bindFailureMessage() const;

    SimpleServer& server() const { return *simpleServer; }

    // Opens the control channel on `port` (0: a free one) of `address`, by default of the
    // loopback (ControlServer::listen); the message to end on when it cannot be bound.
    std::optional<QString> openControl(quint16 port,
                                       const std::optional<QHostAddress>& address = std::nullopt);
    // Null while no control channel is open.
    ControlServer* control() const { return controlServer.get(); }

    // Keeps `record` and has it record the events from now on. Given before the control
    // channel opens, it writes each event before the channel's watchers are told of it.
    void recordEvents(std::unique_ptr<EventRecord> record);

    int rate() const { return simpleServer->currentDatarate(); }
    bool isPaused() const { return simpleServer->isPaused(); }

public slots:
    // The interval for every stream from its next line on; within Datarate's range.
    void setRate(int ms);
    void setPaused(bool paused);

signals:
    void rateChanged(int ms);
    void pausedChanged(bool paused);
    void controlOpened(quint16 port);
    // The control channel asked the program to end, after its answer went out.
    void quitRequested();

private:
    // The settings of the options again, after a reset.
    void restoreStartSettings();

    const int startInterval;
    const bool startPaused;
    SimpleServer* simpleServer; // a child of this object
    std::unique_ptr<ControlServer> controlServer;
    std::unique_ptr<EventRecord> eventRecord;
};

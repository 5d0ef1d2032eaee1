#include "ServerCore.h"

#include "ControlServer.h"
#include "EventRecord.h"

ServerCore::ServerCore(const Options& options, QObject* parent)
    : QObject(parent), startInterval(options.interval), startPaused(options.paused),
      simpleserver(new SimpleServer(this, options.port, options.streams, options.address)) {
    // Before any client can be accepted: the server's own start value is never streamed.
    simpleserver->setdatarate(options.interval);
    simpleserver->on_pause(options.paused);
    connect(simpleserver, &SimpleServer::wasReset, this, &ServerCore::restoreStartSettings);
    if (!simpleserver->isListening())
        return;
    // Accepting happens only in the event loop, which has not run yet: every client, the very
    // first included, meets these.
    for (const FaultRequest& request : options.faults) {
        QByteArray unused; // the options have ruled out what arming refuses
        simpleserver->faults().arm(request, simpleserver->connections(), unused);
    }
}

ServerCore::~ServerCore() = default;

QString ServerCore::bindFailureMessage() const {
    return simpleserver->bindFailureMessage();
}

std::optional<QString> ServerCore::openControl(quint16 port,
                                               const std::optional<QHostAddress>& address) {
    auto control = std::make_unique<ControlServer>(*simpleserver);
    if (std::optional<QString> failure = control->listen(port, address))
        return failure;
    connect(control.get(), &ControlServer::rateRequested, this, &ServerCore::setRate);
    connect(control.get(), &ControlServer::pauseRequested, this, &ServerCore::setPaused);
    connect(control.get(), &ControlServer::quitRequested, this, &ServerCore::quitRequested);
    controlserver = std::move(control);
    emit controlOpened(controlserver->serverPort());
    return std::nullopt;
}

void ServerCore::recordEvents(std::unique_ptr<EventRecord> record) {
    eventrecord = std::move(record);
    eventrecord->observe(*this);
}

void ServerCore::restoreStartSettings() {
    setRate(startInterval);
    setPaused(startPaused);
}

void ServerCore::setRate(int ms) {
    if (ms == simpleserver->currentDatarate())
        return;
    simpleserver->setdatarate(ms);
    emit rateChanged(ms);
}

void ServerCore::setPaused(bool paused) {
    if (paused == simpleserver->isPaused())
        return;
    simpleserver->on_pause(paused);
    emit pausedChanged(paused);
}

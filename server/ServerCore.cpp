/*
 * Owns the stream server and, once they are given, the control channel and the event record, and
 * ties them together. Changes of rate and pause asked for over the control channel go through
 * setRate() and setPaused(), which pass them to the server and announce them; a reset of the
 * server comes back here to restore the start settings.
 */
#include "ServerCore.h"

#include "ControlServer.h"
#include "EventRecord.h"

ServerCore::ServerCore(const Options& options, QObject* parent)
    : QObject(parent), startInterval(options.interval), startPaused(options.paused),
      simpleServer(new SimpleServer(this, options.port, options.streams, options.address)) {
    // Before any client can be accepted: the server's own start value is never streamed.
    simpleServer->setdatarate(options.interval);
    simpleServer->on_pause(options.paused);
    connect(simpleServer, &SimpleServer::wasReset, this, &ServerCore::restoreStartSettings);
    if (!simpleServer->isListening())
        return;
    // Accepting happens only in the event loop, which has not run yet: every client, the very
    // first included, meets these.
    for (const FaultRequest& request : options.faults) {
        QByteArray unused; // the options have ruled out what arming refuses
        simpleServer->faults().arm(request, simpleServer->connections(), unused);
    }
}

ServerCore::~ServerCore() = default;

QString ServerCore::bindFailureMessage() const {
    return simpleServer->bindFailureMessage();
}

std::optional<QString> ServerCore::openControl(quint16 port,
                                               const std::optional<QHostAddress>& address) {
    auto control = std::make_unique<ControlServer>(*simpleServer);
    // On failure the new channel is destroyed on return and `controlServer` stays as it was.
    if (std::optional<QString> failure = control->listen(port, address))
        return failure;
    connect(control.get(), &ControlServer::rateRequested, this, &ServerCore::setRate);
    connect(control.get(), &ControlServer::pauseRequested, this, &ServerCore::setPaused);
    connect(control.get(), &ControlServer::quitRequested, this, &ServerCore::quitRequested);
    controlServer = std::move(control);
    emit controlOpened(controlServer->serverPort());
    return std::nullopt;
}

void ServerCore::recordEvents(std::unique_ptr<EventRecord> record) {
    eventRecord = std::move(record);
    eventRecord->observe(*this);
}

// This was connected to wasReset before any record could observe the core, so it runs first: the
// record shows the restored rate and pause ahead of ">reset".
void ServerCore::restoreStartSettings() {
    setRate(startInterval);
    setPaused(startPaused);
}

void ServerCore::setRate(int ms) {
    // Asking for the rate already in force does nothing: at 100 ms, "rate 100" is still answered
    // "ok", but no rate event is recorded.
    if (ms == simpleServer->currentDatarate())
        return;
    simpleServer->setdatarate(ms);
    emit rateChanged(ms);
}

void ServerCore::setPaused(bool paused) {
    if (paused == simpleServer->isPaused())
        return;
    simpleServer->on_pause(paused);
    emit pausedChanged(paused);
}

/*
 * Takes the parsed options to a finished job or a listening server. A value from runInstead() is
 * the exit status of a job done in place of serving. Otherwise start() opens the event record, the
 * server and the control channel in that order and gives up at the first failure. announce() then
 * reports where the core it returned is listening, so it needs a start that succeeded.
 */
#include "ServerStart.h"

#include "CaptureRecorder.h"
#include "ControlProbe.h"
#include "ControlServer.h"
#include "EmittedStream.h"
#include "EventRecord.h"
#include "ProgramLog.h"
#include "ProgramOptions.h"
#include "ReadinessLine.h"
#include "ServerCore.h"

std::optional<int> ServerStart::runInstead(const ProgramOptions& options) {
    if (const std::optional<RecordSettings>& recording = options.recording())
        return CaptureRecorder(*recording).run();
    // The test is whether a count was given, not whether it differs from 0.
    if (const std::optional<qint64> count = options.emitCount())
        return EmittedStream::write(*count, options.interval(), options.streamSettings());
    if (const std::optional<quint16> port = options.probePort())
        return ControlProbe::run(*port);
    return std::nullopt;
}

// Returns null on failure, with `status` 2 for an event record that cannot be written and 1 when
// the server or the control channel cannot be opened; with a core, `status` is 0. An early return
// also destroys the core if it was already made.
std::unique_ptr<ServerCore> ServerStart::start(const ProgramOptions& options, int& status) {
    // Before anything listens, so that a record that cannot be written stops the start.
    std::unique_ptr<EventRecord> record;
    if (const std::optional<QString>& path = options.eventsFile()) {
        QString why;
        record = EventRecord::open(*path, why);
        if (!record) {
            ProgramLog::error(
                QStringLiteral("--events %1: cannot write the event record there (%2)")
                    .arg(*path, why));
            status = 2;
            return nullptr;
        }
    }
    ServerCore::Options settings;
    settings.port = options.port();
    settings.address = options.listenAddress().value_or(QHostAddress(QHostAddress::Any));
    settings.interval = options.interval();
    settings.paused = options.paused();
    settings.streams = options.streamSettings();
    settings.faults = options.faults();
    auto core = std::make_unique<ServerCore>(settings);
    status = 1;
    if (!core->isListening()) {
        ProgramLog::error(core->bindFailureMessage());
        return nullptr;
    }
    // Before the control channel: the record writes each event before any watcher is told,
    // so that what a watcher saw is in the file, whenever the program ends.
    if (record)
        core->recordEvents(std::move(record));
    if (const std::optional<quint16> controlPort = options.controlPort()) {
        const std::optional<QHostAddress>& address = options.controlAddress();
        // openControl() gives back a message on failure and nothing on success, so a value here
        // ends the start.
        if (const std::optional<QString> failure = core->openControl(*controlPort, address)) {
            ProgramLog::error(*failure);
            return nullptr;
        }
        // Beyond the loopback anyone who can reach the address can drive the server.
        if (address && !address->isLoopback())
            ProgramLog::error(QStringLiteral("warning: the control channel listens on %1 port %2 "
                                             "without authentication: anyone who can reach that "
                                             "address can pause, change, fault or stop the "
                                             "streams")
                                  .arg(address->toString())
                                  .arg(core->control()->serverPort()));
    }
    status = 0;
    return core;
}

void ServerStart::announce(const ServerCore& core, const ProgramOptions& options) {
    // An empty optional does not equal 0, so without a control port this is skipped and
    // core.control() is not touched. With 0, start() has opened the channel, or there would be no
    // core to announce.
    if (options.controlPort() == 0) // the system chose: tell the script which
        ReadinessLine::announceControl(core.control()->serverPort(),
                                       core.control()->address().toString());
    if (const std::optional<QHostAddress>& address = options.listenAddress())
        ReadinessLine::announce(core.server().serverPort(), address->toString());
    else
        ReadinessLine::announce(core.server().serverPort());
}

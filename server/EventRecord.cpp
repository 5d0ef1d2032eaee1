/*
 * Writes server events to a file or to standard error, one stamped line each. open() makes the
 * record, observe() connects it to the signals, and from then on every signal passes through
 * EventLine for its text and through write() for its stamps. The first failed write silences the
 * record for good.
 */
#include "EventRecord.h"

#include "EventLine.h"
#include "ProgramLog.h"
#include "ServerCore.h"
#include "SimpleServer.h"
#include "VirtualClock.h"

#include <QDateTime>
#include <QFile>

#include <cstdio>

std::unique_ptr<EventRecord> EventRecord::open(const QString& path, QString& error) {
    auto file = std::make_unique<QFile>();
    // Unbuffered: every line reaches the system as it is written, and stays there if the
    // program is killed.
    bool opened = false;
    if (path == QLatin1String(standardError)) {
        // The handle belongs to the whole program, so closing this file must leave it open for
        // other messages.
        opened = file->open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered,
                            QFileDevice::DontCloseHandle);
    } else {
        file->setFileName(path);
        opened = file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    }
    if (!opened) {
        error = file->errorString();
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique here.
    return std::unique_ptr<EventRecord>(new EventRecord(std::move(file), path));
}

EventRecord::EventRecord(std::unique_ptr<QFile> file, const QString& path)
    : file(std::move(file)), path(path) {}

EventRecord::~EventRecord() = default;

// To be called once per record: a second call would connect everything again and write each event
// twice. The server is kept because write() needs its clock, so it must outlive any event still to
// be written.
void EventRecord::observe(const ServerCore& core) {
    const SimpleServer& s = core.server();
    server = &s;
    connect(&s, &SimpleServer::connectionOpened, this,
            [this](quint16 port, quint64 n) { write(EventLine::opened(port, n)); });
    connect(&s, &SimpleServer::faultFired, this,
            [this](const FaultEvent& event) { write(EventLine::fault(event)); });
    connect(&s, &SimpleServer::connectionEnded, this,
            [this](quint16 port, quint64 n, SimpleServer::EndReason reason) {
                write(EventLine::closed(port, n, reason));
            });
    // Faults that fired faster than anything could be told of them: counted here too.
    connect(&s, &SimpleServer::faultEventsLost, this,
            [this](quint64 count) { write(EventLine::skipped(count)); });
    connect(&s, &SimpleServer::listeningChanged, this,
            [this](bool on) { write(EventLine::listening(on)); });
    connect(&s, &SimpleServer::wasReset, this, [this] { write(EventLine::reset()); });
    // Rate and pause are taken from the core, which signals them only when the value really
    // changes.
    connect(&core, &ServerCore::rateChanged, this, [this](int ms) { write(EventLine::rate(ms)); });
    connect(&core, &ServerCore::pausedChanged, this,
            [this](bool paused) { write(EventLine::paused(paused)); });
}

QByteArray EventRecord::isoTime(qint64 ms) {
    // 0 gives "1970-01-01T00:00:00.000Z", whatever the local time zone.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
}

QByteArray EventRecord::stamped(const QByteArray& event, qint64 realMs,
                                std::optional<qint64> virtualMs) {
    QByteArray line = isoTime(realMs) + ' ';
    // The result reads "REAL virtual=TIME >reset" on the virtual clock and "REAL >reset" on the
    // real one.
    if (virtualMs)
        line += "virtual=" + isoTime(*virtualMs) + ' ';
    return line + event;
}

void EventRecord::write(const QByteArray& event) {
    if (failed)
        return;
    // Both times are read now, as the line is written; the events bring no time of their own.
    const VirtualClock* clock = server ? server->virtualClock() : nullptr;
    const QByteArray line = stamped(event, QDateTime::currentMSecsSinceEpoch(),
                                    clock ? std::optional<qint64>(clock->nowMs()) : std::nullopt) +
                            '\n';
    // A short write counts as a failure too, since it would leave a broken line in the record.
    if (file->write(line) == line.size() && file->flush())
        return;
    // A full disk or a closed pipe: said once, and the server goes on without its record.
    failed = true;
    ProgramLog::error(QStringLiteral("--events %1: cannot write the event record (%2); no "
                                     "further events are written")
                          .arg(path, file->errorString()));
}

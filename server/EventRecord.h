#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QFile;
class ServerCore;
class SimpleServer;

// The program's record of what the server did: every event the control channel's watchers are
// told (never skipped, however far behind a watcher is), and besides them the changes of
// listening, rate and pause. One line each, the event line stamped with the real time and, on
// the virtual clock, the streams' time. Each line is written through to the system as it comes,
// so that a program that is killed leaves every event up to its end in the file. GUI thread only.
class EventRecord : public QObject {
    Q_OBJECT

public:
    // The name that stands for standard error.
    static constexpr const char* standardError = "-";

    // Creates `path` (or empties it), or takes standard error for "-"; null, with `error` saying
    // why, when it cannot be written.
    static std::unique_ptr<EventRecord> open(const QString& path, QString& error);
    ~EventRecord() override;

    // Records the events of `core` and its server from now on.
    void observe(const ServerCore& core);

    // A line of the record without its line feed: "2026-12-16T22:37:11.123Z >open port=1 n=1",
    // with "virtual=TIME " before the event when there is a virtual time.
    static QByteArray stamped(const QByteArray& event, qint64 realMs,
                              std::optional<qint64> virtualMs);
    // ISO 8601 UTC with milliseconds: "2026-12-16T22:37:11.123Z".
    static QByteArray isoTime(qint64 ms);

private:
    EventRecord(std::unique_ptr<QFile> file, const QString& path);
    void write(const QByteArray& event);

    std::unique_ptr<QFile> file;
    const QString path;                   // as given, for the message when writing fails
    const SimpleServer* server = nullptr; // whose virtual clock stamps the lines
    bool failed = false;                  // told once; nothing more is written
};

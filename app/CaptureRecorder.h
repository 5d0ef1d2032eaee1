#pragma once

#include "CaptureWriter.h"
#include "RecordSettings.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

// --record: connects to a source as a TCP client and writes what it sends, line by line, to a
// capture file, each line with the microseconds since the first one arrived (a monotonic
// clock) and the header with the real time of the first. The file appears once the recording
// ends, whole. Not a part of the server: it neither listens nor shows a window.
class CaptureRecorder : public QObject {
    Q_OBJECT

public:
    // How long a connection may take, the name's lookup included.
    static constexpr int connectTimeoutMs = 10000;

    explicit CaptureRecorder(const RecordSettings& settings);

    // Records until the source ends its stream, the lines or the seconds asked for are
    // reached, or the event loop is told to quit (SIGINT, SIGTERM, Ctrl+C: QuitOnSignal).
    // Says on standard error what went wrong or was left out, and returns the exit status: 0
    // with the file written, 1 when the source could not be reached, sent a line over the
    // limit (the records before it are written) or the file could not be written, 2 when
    // --out cannot be created.
    int run();

private:
    void connected();
    void readAvailable();
    void socketError(QAbstractSocket::SocketError error);
    void durationCheck();
    // Takes the complete lines in `pending` as records.
    void takeLines(qsizetype searchFrom);
    // Ends the recording with `status`; `why` (if any) goes to standard error, with what was
    // left out after the last line feed. The file is written unless `writeFile` is false.
    void finish(int status, const QString& why = {}, bool writeFile = true);

    const RecordSettings settings;
    const QString sourceText;
    CaptureWriter writer;
    QTcpSocket socket;
    QTimer connectTimer;
    QTimer durationTimer;
    QDeadlineTimer deadline;
    QElapsedTimer clock;      // monotonic, for the offsets
    qint64 firstRecordNs = 0; // on `clock`
    qint64 startMs = 0;       // real time: of the recording, then of the first record
    QByteArray pending;       // received after the last line feed
    bool reached = false;     // connected
    bool finished = false;
    int status = 0;
};

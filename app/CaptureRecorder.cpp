/*
 * Runs a recording on the event loop, driven by the signals of a socket and two timers. run()
 * opens the writer, starts the connection and enters the loop; bytes that come in go through
 * readAvailable() into `pending`, from which takeLines() cuts records. Once the writer is open,
 * the recording ends through finish(), whether the source stopped, a limit was reached, something
 * failed or a stop request came. finish() acts on its first call only, so signals that overlap at
 * the end do no harm to the status or the file.
 */
#include "CaptureRecorder.h"

#include "ProgramLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <algorithm>

namespace {

// A long duration is waited for in steps, each within what a timer takes.
constexpr qint64 longestTimerMs = 3600 * 1000;

} // namespace

CaptureRecorder::CaptureRecorder(const RecordSettings& recordSettings)
    : settings(recordSettings), sourceText(QString::fromLatin1(recordSettings.source.text())),
      writer(recordSettings.out) {
    connectTimer.setSingleShot(true);
    durationTimer.setSingleShot(true);
    connect(&connectTimer, &QTimer::timeout, this, [this] {
        finish(1,
               QStringLiteral("cannot reach %1: no connection within %2 s")
                   .arg(sourceText)
                   .arg(connectTimeoutMs / 1000),
               false);
    });
    connect(&durationTimer, &QTimer::timeout, this, &CaptureRecorder::durationCheck);
    connect(&socket, &QTcpSocket::connected, this, &CaptureRecorder::connected);
    connect(&socket, &QTcpSocket::readyRead, this, &CaptureRecorder::readAvailable);
    connect(&socket, &QTcpSocket::errorOccurred, this, &CaptureRecorder::socketError);
    // Where the system reports no error at the end of the stream.
    connect(&socket, &QTcpSocket::disconnected, this, [this] {
        if (reached) {
            readAvailable();
            finish(0);
        }
    });
}

int CaptureRecorder::run() {
    // Before the connection is tried, so that an output that cannot be created ends the run
    // without contacting the source.
    if (!writer.open()) {
        ProgramLog::error(QStringLiteral("--out ") + writer.error());
        return 2;
    }
    clock.start();
    startMs = QDateTime::currentMSecsSinceEpoch();
    connectTimer.start(connectTimeoutMs);
    socket.connectToHost(settings.source.host(), settings.source.port());
    // A slot may already have called finish() while connectToHost() ran. quit() has no effect
    // before exec(), so entering the loop then would wait with nothing left to end it.
    if (!finished)
        QCoreApplication::exec();
    // A stop request quit the loop: what has come so far is the recording.
    if (!finished) {
        readAvailable();
        finish(0);
    }
    return status;
}

void CaptureRecorder::connected() {
    connectTimer.stop();
    reached = true;
    // Replaces the time taken in run(); it reaches the header only if no record comes, since
    // takeLines() sets it again at the first one.
    startMs = QDateTime::currentMSecsSinceEpoch();
    if (settings.durationS) {
        deadline.setRemainingTime(*settings.durationS * 1000);
        durationCheck();
    }
}

// Called again at each timeout until the deadline has passed. For 9000 s the timer runs for
// 3600000 ms twice, then for 1800000 ms, and the next call finds nothing left.
void CaptureRecorder::durationCheck() {
    const qint64 left = deadline.remainingTime();
    if (left <= 0)
        finish(0);
    else
        durationTimer.start(int(std::min(left, longestTimerMs)));
}

void CaptureRecorder::readAvailable() {
    if (finished)
        return;
    const QByteArray bytes = socket.readAll();
    if (bytes.isEmpty())
        return;
    // The bytes held so far contain no line feed, so the search can skip them. With 5 bytes held
    // and "ab\ncd" arriving, it starts at 5 and finds the line feed at 7; the line is bytes 0 to
    // 6.
    const qsizetype searchFrom = pending.size();
    pending += bytes;
    takeLines(searchFrom);
    if (!finished && !writer.flush())
        finish(1, writer.error() + QStringLiteral("; the capture is not written"), false);
}

void CaptureRecorder::takeLines(qsizetype searchFrom) {
    // Read once per call, so lines that arrive together get the same offset.
    const qint64 nowNs = clock.nsecsElapsed();
    qsizetype from = 0;
    for (qsizetype lf; (lf = pending.indexOf('\n', std::max(from, searchFrom))) >= 0;
         from = lf + 1) {
        const QByteArrayView line = QByteArrayView(pending).sliced(from, lf - from);
        if (line.size() > CaptureFormat::maxLineBytes)
            break; // said below
        // The header has to precede the first record, whose own offset is 0. A line taken 2500000
        // ns later gets offset 2500.
        if (writer.records() == 0) {
            firstRecordNs = nowNs;
            startMs = QDateTime::currentMSecsSinceEpoch();
            writer.writeHeader({settings.source.text(), startMs});
        }
        if (!writer.writeRecord((nowNs - firstRecordNs) / 1000, line)) {
            finish(1, writer.error() + QStringLiteral("; the capture is not written"), false);
            return;
        }
        if (settings.lines && writer.records() == *settings.lines) {
            pending.clear(); // what follows is beyond the recording, not a part of its last line
            finish(0);
            return;
        }
    }
    // After a break for an overlong line, `from` is still at its start, so it stays first in
    // `pending` for the check below. That check also catches a line over the limit whose line feed
    // has not come yet.
    pending.remove(0, from);
    const qsizetype lf = pending.indexOf('\n');
    if ((lf < 0 ? pending.size() : lf) > CaptureFormat::maxLineBytes) {
        pending.clear(); // not a partial line to mention: the reason the recording ends
        finish(1, QStringLiteral("%1 sent a line longer than %2 bytes, the limit of a capture "
                                 "line; the recording ends there, with the %3 lines before it")
                      .arg(sourceText)
                      .arg(CaptureFormat::maxLineBytes)
                      .arg(writer.records()));
    }
}

void CaptureRecorder::socketError(QAbstractSocket::SocketError error) {
    if (finished)
        return;
    if (!reached) {
        finish(1, QStringLiteral("cannot reach %1: %2").arg(sourceText, socket.errorString()),
               false);
        return;
    }
    // finish() aborts the socket, which discards what is still unread.
    readAvailable(); // what came before the end
    if (finished)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError)
        finish(0);
    else
        finish(1, QStringLiteral("%1: %2; the recording ends there, with the %3 lines before it")
                      .arg(sourceText, socket.errorString())
                      .arg(writer.records()));
}

void CaptureRecorder::finish(int exitStatus, const QString& why, bool writeFile) {
    if (finished)
        return;
    // Set before abort(), which can emit disconnected() and so lead back into this method.
    finished = true;
    status = exitStatus;
    connectTimer.stop();
    durationTimer.stop();
    socket.abort();

    QStringList said;
    if (!why.isEmpty())
        said << why;
    if (!pending.isEmpty())
        said << QStringLiteral("left out the last %1 bytes from %2: no line feed followed them")
                    .arg(pending.size())
                    .arg(sourceText);
    if (writeFile) {
        // Without a record, the header's time is that of the recording's start.
        if (!writer.headerWritten())
            writer.writeHeader({settings.source.text(), startMs});
        // A failed commit turns even a status of 0 into 1.
        if (!writer.commit()) {
            said << writer.error();
            status = 1;
        }
    }
    if (!said.isEmpty())
        ProgramLog::error(said.join(QStringLiteral("; ")));
    QCoreApplication::quit();
}

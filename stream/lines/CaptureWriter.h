#pragma once

#include "CaptureFormat.h"

#include <QSaveFile>
#include <QString>

// Writes a capture file so that it appears whole or not at all: into a temporary file beside
// the target, renamed over it by commit(). Refuses what a reader would refuse, so that what it
// writes reads back byte for byte.
class CaptureWriter {
public:
    explicit CaptureWriter(const QString& path);
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;
    // Without commit() the target stays as it was and the temporary file goes.
    ~CaptureWriter() = default;

    // Opens the temporary file; false, with error(), when the target's folder does not take it.
    bool open();
    // The header: once, before the first record.
    bool writeHeader(const CaptureFormat::Header& header);
    // One record: `line` without a line feed, at most CaptureFormat::maxLineBytes, `offsetUs`
    // from 0 to CaptureFormat::maxOffsetUs and no smaller than the one before.
    bool writeRecord(qint64 offsetUs, QByteArrayView line);
    // Hands what is written so far to the system (into the temporary file), so that it need
    // not all wait in memory.
    bool flush();
    // Writes out the rest and puts the file in the target's place.
    bool commit();

    bool headerWritten() const { return header; }
    qint64 records() const { return count; }
    // What went wrong, naming the target.
    const QString& error() const { return errorText; }

private:
    bool fail(const QString& what);

    QSaveFile file;
    QByteArray pendingBytes; // written to the file in large pieces
    bool header = false;
    qint64 count = 0;
    qint64 lastOffset = 0;
    QString errorText;
};

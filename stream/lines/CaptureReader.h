#pragma once

#include "CaptureFile.h"
#include "FileLines.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <optional>

// Reads the records of a scanned capture (or plain list) one after another, for one replaying
// connection: a handle of its own and a buffer of at most a chunk and a line, whatever the
// size of the file. The file is read, never mapped, so that one truncated or rewritten
// meanwhile only ends the reading early, with a message, never the program.
class CaptureReader {
public:
    // The bytes read from the file at a time.
    static constexpr qsizetype chunkBytes = 64 * 1024;

    struct Record {
        qint64 offsetUs = 0; // microseconds, as in the file; 0 in a plain list
        QByteArray line;     // the line's bytes without its line feed
    };
    enum class Status {
        Record,    // `record` holds the next record
        End,       // all the records the scan found have been read
        EndedEarly // the file no longer holds them: problem() says what was found
    };

    // Opens `capture`'s file, which scan() found valid, at its first record.
    explicit CaptureReader(const CaptureFile& capture);
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    // The next record. Once the reading has ended early, it stays so until a seek.
    Status next(Record& record);
    // The same without a copy: `line` points into the reader's buffer and stays valid until
    // the next call of next() or a seek.
    Status next(qint64& offsetUs, QByteArrayView& line) {
        if (ended || pending || recordNumber >= capture.records())
            return nextOther(offsetUs, line);
        if (!readRecord(offsetUs, line))
            return Status::EndedEarly;
        ++recordNumber;
        return Status::Record;
    }
    // After EndedEarly, one line: "FILE:LINE: what" (or "FILE: what"), and that the file has
    // changed since it was checked.
    const QString& problem() const { return problemText; }
    // The number (from 0) of the record next() gives next.
    qint64 nextRecord() const { return recordNumber; }

    // Back to the first record (for a loop). Also tries again after an early end.
    void rewind() { seekToRecord(0); }
    // next() goes on with record `record` (from 0; past the last: End). Reads from the closest
    // index entry before it, at most CaptureFile::indexStep - 1 records.
    void seekToRecord(qint64 record);
    // next() goes on with the first record whose offset is `offsetUs` or more, End if none is
    // (for a client that joins a replay late). Meant for captures: in a plain list every
    // offset is 0.
    void seekToOffset(qint64 offsetUs);

private:
    // next() after an early end, a seek to an offset, or the last record.
    Status nextOther(qint64& offsetUs, QByteArrayView& line);
    // Reads the record at the current position; false once the reading has ended early. The
    // usual record of a capture is read here, inline: a replay reads every record as it goes.
    bool readRecord(qint64& offsetUs, QByteArrayView& bytes) {
        for (;;) {
            QByteArrayView line;
            const FileLines::Result result = lines.next(line);
            if (result == FileLines::Result::Line && lines.hadLineFeed() && capture.hasOffsets()) {
                qint64 offset = 0;
                if (CaptureFormat::usualRecord(line, offset, bytes) &&
                    (!anyRead || offset >= previousOffset)) {
                    offsetUs = previousOffset = offset;
                    anyRead = true;
                    return true;
                }
            }
            switch (readOther(result, line, offsetUs, bytes)) {
            case Read::Record:
                return true;
            case Read::Comment:
                continue;
            case Read::Failed:
                return false;
            }
        }
    }
    enum class Read { Record, Comment, Failed };
    // The rest of readRecord(), for what FileLines gave: `result`, and `line`.
    Read readOther(FileLines::Result result, QByteArrayView line, qint64& offsetUs,
                   QByteArrayView& bytes);
    bool endEarly(qint64 line, const QString& what);

    const CaptureFile capture;
    QFile file;
    FileLines lines;
    qint64 recordNumber = 0;
    qint64 previousOffset = 0;     // of the record read last since the last seek
    bool anyRead = false;          // whether there was one
    std::optional<Record> pending; // read ahead by seekToOffset()
    Record handed;                 // what a view of the pending record points into
    bool ended = false;
    QString problemText;
};

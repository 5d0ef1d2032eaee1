#pragma once

#include "CaptureFormat.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// A capture file (or plain list of lines) as one pass over it at start-up found it: whether it
// can be used, its header, how many records it has and where some of them start. The pass
// reads the file in chunks, never the whole of it at once. Once made it does not change, so
// that any number of threads may read it and copy it (its parts are shared, not copied).
class CaptureFile {
public:
    // The index keeps where every this many records one starts, from the first.
    static constexpr qint64 indexStep = 4096;
    struct IndexEntry {
        qint64 record;   // its number, from 0: a multiple of indexStep
        qint64 position; // the byte where its line starts
        qint64 line;     // the number of that line, from 1
        qint64 offsetUs; // its offset (0 in a plain list)
    };

    // Reads and checks the whole file at `path`. A file whose first line is a header
    // (CaptureFormat::isHeaderLine) is a capture and must be one throughout; any other file is
    // a plain list, every line of it a record, kept as it is ("#" lines and empty lines too).
    static CaptureFile scan(const QString& path);

    // False when the file cannot be used; error() then says why.
    bool isValid() const { return errorText.isEmpty(); }
    // The first problem: "FILE:LINE: what", or "FILE: what" for the file as a whole (missing,
    // unreadable, a directory, empty).
    const QString& error() const { return errorText; }
    const QString& path() const { return filePath; }

    // True for a capture (a header, and an offset on every record), false for a plain list.
    bool hasOffsets() const { return offsets; }
    // A capture's header; empty for a plain list.
    const CaptureFormat::Header& header() const { return head; }
    qint64 records() const { return count; }
    // The offsets of the first and the last record (0 in a plain list or without records). A
    // capture may start at any offset: its time runs from its first record.
    qint64 firstOffsetUs() const { return firstOffset; }
    qint64 lastOffsetUs() const { return lastOffset; }
    // Entry k is record k * indexStep; empty without records.
    const QList<IndexEntry>& index() const { return entries; }

private:
    QString filePath;
    QString errorText;
    bool offsets = false;
    CaptureFormat::Header head;
    qint64 count = 0;
    qint64 firstOffset = 0;
    qint64 lastOffset = 0;
    QList<IndexEntry> entries;
};

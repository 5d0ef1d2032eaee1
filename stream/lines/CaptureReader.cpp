/*
 * Hands out records in file order and holds the file to what the scan found: a missing record, a
 * cut line or an offset that goes back ends the reading with a message. Usual records take the
 * inline path in the header, and readOther() gets the rest, comments and failures among them. A
 * seek clears the early end, the record read ahead and the order check, then reads forward from an
 * index entry.
 */
#include "CaptureReader.h"

#include <algorithm>
#include <cstring>

// `lines` keeps a reference to `file`, so `file` must stay declared before it. A file that cannot
// be opened shows only at the first next(), as EndedEarly.
CaptureReader::CaptureReader(const CaptureFile& scanned)
    : capture(scanned), file(scanned.path()),
      lines(file, CaptureFormat::maxPrefixBytes + CaptureFormat::maxLineBytes, chunkBytes) {
    seekToRecord(0);
}

CaptureReader::Status CaptureReader::next(Record& record) {
    QByteArrayView line;
    const Status status = next(record.offsetUs, line);
    if (status == Status::Record) {
        // Into the record's own bytes, whose room a caller that reuses it keeps.
        record.line.resize(line.size());
        // An empty view may hold a null pointer, which memcpy must not get even for no bytes.
        if (!line.isEmpty())
            std::memcpy(record.line.data(), line.data(), size_t(line.size()));
    }
    return status;
}

CaptureReader::Status CaptureReader::nextOther(qint64& offsetUs, QByteArrayView& line) {
    if (ended)
        return Status::EndedEarly;
    if (!pending)
        return Status::End;
    // The record moves to `handed` because the view given out must outlive `pending`, which is
    // emptied here so that the following call reads from the file again.
    handed = std::move(*pending);
    pending.reset();
    offsetUs = handed.offsetUs;
    line = handed.line;
    ++recordNumber;
    return Status::Record;
}

// Record 10000 is found through entry 2 (10000 / 4096), which starts at record 8192; the loop then
// reads and drops 1808 records. recordNumber holds the target from the start and is not counted up
// on the way.
void CaptureReader::seekToRecord(qint64 record) {
    ended = false;
    problemText.clear();
    pending.reset();
    // The target may lie before the record read last, so its offset must not be compared with that
    // one's.
    anyRead = false;
    recordNumber = qBound<qint64>(0, record, capture.records());
    // This also covers a capture without records, whose index is empty and has no entry to take
    // below.
    if (recordNumber == capture.records())
        return;
    // The handle stays open from one seek to the next; after a failed open, the next seek tries
    // again.
    if (!file.isOpen() && !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        endEarly(0, QStringLiteral("cannot open it: %1").arg(file.errorString()));
        return;
    }
    const CaptureFile::IndexEntry& from = capture.index().at(recordNumber / CaptureFile::indexStep);
    lines.seek(from.position, from.line);
    qint64 offset = 0;
    QByteArrayView skipped;
    for (qint64 n = from.record; n < recordNumber; ++n)
        if (!readRecord(offset, skipped))
            return;
}

void CaptureReader::seekToOffset(qint64 offsetUs) {
    // The records before the first index entry at `offsetUs` or later hold the one sought, or
    // it is that entry's record.
    const QList<CaptureFile::IndexEntry>& index = capture.index();
    // With entries at 0, 500 and 900, a seek to 700 starts from the one at 500. A seek to exactly
    // 500 starts from the one at 0, since records just before the entry may have offset 500 too
    // and the first of them is wanted.
    const auto after = std::lower_bound(
        index.begin(), index.end(), offsetUs,
        [](const CaptureFile::IndexEntry& entry, qint64 us) { return entry.offsetUs < us; });
    seekToRecord(after == index.begin() ? 0 : std::prev(after)->record);
    qint64 offset = 0;
    QByteArrayView line;
    while (!ended && recordNumber < capture.records()) {
        if (!readRecord(offset, line))
            return;
        if (offset >= offsetUs) {
            // The record found is already taken from `lines`, so it is kept for the next call, as
            // a copy that does not depend on the reader's buffer. recordNumber still names it
            // until then.
            pending = Record{offset, line.toByteArray()};
            return;
        }
        ++recordNumber;
    }
}

CaptureReader::Read CaptureReader::readOther(FileLines::Result result, QByteArrayView line,
                                             qint64& offsetUs, QByteArrayView& bytesOut) {
    switch (result) {
    case FileLines::Result::Line:
        break;
    // Reading goes on only while records are due, so the end of the file here means some are gone.
    case FileLines::Result::End:
        endEarly(0, QStringLiteral("ends after %1 of its %2 records")
                        .arg(recordNumber)
                        .arg(capture.records()));
        return Read::Failed;
    case FileLines::Result::TooLong:
        endEarly(lines.lineNumber(),
                 QStringLiteral("line of more than %1 bytes").arg(CaptureFormat::maxLineBytes));
        return Read::Failed;
    case FileLines::Result::ReadError:
        endEarly(lines.lineNumber(), QStringLiteral("cannot read: %1").arg(lines.error()));
        return Read::Failed;
    }
    // Only a plain list's very last line may lack its line feed; anywhere else the file was cut
    // short in the middle of a line.
    if (!lines.hadLineFeed() && (capture.hasOffsets() || recordNumber + 1 < capture.records())) {
        endEarly(lines.lineNumber(),
                 QStringLiteral("ends in the middle of a line, %1 bytes into it").arg(line.size()));
        return Read::Failed;
    }
    QByteArrayView bytes = line;
    if (capture.hasOffsets()) {
        // A comment leaves the record count and the previous offset alone; readRecord() goes on to
        // the next line.
        if (CaptureFormat::isComment(line))
            return Read::Comment;
        QString why;
        const std::optional<CaptureFormat::Record> parsed = CaptureFormat::parseRecord(line, why);
        if (!parsed) {
            endEarly(lines.lineNumber(), why);
            return Read::Failed;
        }
        // Equal offsets are allowed. The first record after a seek has nothing to be compared
        // with.
        if (anyRead && parsed->offsetUs < previousOffset) {
            endEarly(lines.lineNumber(),
                     QStringLiteral("offset %1 is smaller than the one before, %2")
                         .arg(parsed->offsetUs)
                         .arg(previousOffset));
            return Read::Failed;
        }
        offsetUs = parsed->offsetUs;
        bytes = parsed->line;
    } else {
        // `lines` lets through 18 bytes more than a record may carry, room for a capture's offset
        // and TAB. A plain list has neither, so its lines are measured again.
        if (bytes.size() > CaptureFormat::maxLineBytes) {
            endEarly(lines.lineNumber(),
                     QStringLiteral("line of more than %1 bytes").arg(CaptureFormat::maxLineBytes));
            return Read::Failed;
        }
        offsetUs = 0;
    }
    bytesOut = bytes;
    previousOffset = offsetUs;
    anyRead = true;
    return Read::Record;
}

bool CaptureReader::endEarly(qint64 line, const QString& what) {
    ended = true;
    pending.reset();
    const QString where =
        line > 0 ? QStringLiteral("%1:%2").arg(capture.path()).arg(line) : capture.path();
    problemText =
        QStringLiteral("%1: %2; the file has changed since it was checked").arg(where, what);
    return false;
}

#include "CaptureReader.h"

#include <algorithm>
#include <cstring>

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
        if (!line.isEmpty())
            std::memcpy(record.line.data(), line.data(), size_t(line.size()));
    }
    return status;
}

CaptureReader::Status CaptureReader::next(qint64& offsetUs, QByteArrayView& line) {
    if (ended)
        return Status::EndedEarly;
    if (pending) {
        handed = std::move(*pending);
        pending.reset();
        offsetUs = handed.offsetUs;
        line = handed.line;
    } else {
        if (recordNumber >= capture.records())
            return Status::End;
        if (!readRecord(offsetUs, line))
            return Status::EndedEarly;
    }
    ++recordNumber;
    return Status::Record;
}

void CaptureReader::seekToRecord(qint64 record) {
    ended = false;
    problemText.clear();
    pending.reset();
    anyRead = false;
    recordNumber = qBound<qint64>(0, record, capture.records());
    if (recordNumber == capture.records())
        return;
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
            pending = Record{offset, line.toByteArray()};
            return;
        }
        ++recordNumber;
    }
}

bool CaptureReader::readRecord(qint64& offsetUs, QByteArrayView& bytesOut) {
    for (;;) {
        QByteArrayView line;
        switch (lines.next(line)) {
        case FileLines::Result::Line:
            break;
        case FileLines::Result::End:
            return endEarly(0, QStringLiteral("ends after %1 of its %2 records")
                                   .arg(recordNumber)
                                   .arg(capture.records()));
        case FileLines::Result::TooLong:
            return endEarly(
                lines.lineNumber(),
                QStringLiteral("line of more than %1 bytes").arg(CaptureFormat::maxLineBytes));
        case FileLines::Result::ReadError:
            return endEarly(lines.lineNumber(),
                            QStringLiteral("cannot read: %1").arg(lines.error()));
        }
        // Only a plain list's very last line may lack its line feed; anywhere else the file
        // was cut short in the middle of a line.
        if (!lines.hadLineFeed() && (capture.hasOffsets() || recordNumber + 1 < capture.records()))
            return endEarly(
                lines.lineNumber(),
                QStringLiteral("ends in the middle of a line, %1 bytes into it").arg(line.size()));
        QByteArrayView bytes = line;
        if (capture.hasOffsets()) {
            if (CaptureFormat::isComment(line))
                continue;
            QString why;
            const std::optional<CaptureFormat::Record> parsed =
                CaptureFormat::parseRecord(line, why);
            if (!parsed)
                return endEarly(lines.lineNumber(), why);
            if (anyRead && parsed->offsetUs < previousOffset)
                return endEarly(lines.lineNumber(),
                                QStringLiteral("offset %1 is smaller than the one before, %2")
                                    .arg(parsed->offsetUs)
                                    .arg(previousOffset));
            offsetUs = parsed->offsetUs;
            bytes = parsed->line;
        } else {
            if (bytes.size() > CaptureFormat::maxLineBytes)
                return endEarly(
                    lines.lineNumber(),
                    QStringLiteral("line of more than %1 bytes").arg(CaptureFormat::maxLineBytes));
            offsetUs = 0;
        }
        bytesOut = bytes;
        previousOffset = offsetUs;
        anyRead = true;
        return true;
    }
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

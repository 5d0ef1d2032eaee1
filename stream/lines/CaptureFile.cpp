/*
 * Reads a capture file once from start to end, checks it and builds a sparse index of its records.
 * The first line decides the format: with a header, each record carries an offset and comments are
 * skipped; without one, the file is a plain list in which each line is a record at offset 0. The
 * first error ends the scan, and the result then carries a message with the path and, where one
 * applies, the line number.
 */
#include "CaptureFile.h"

#include "FileLines.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Large reads make the pass over a big file quick; one buffer of this and a line, for once.
constexpr qsizetype scanChunk = 1 << 20;

} // namespace

CaptureFile CaptureFile::scan(const QString& path) {
    CaptureFile capture;
    capture.filePath = path;
    const auto fail = [&capture, &path](qint64 line, const QString& what) {
        capture.errorText = line > 0 ? QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(what)
                                     : QStringLiteral("%1: %2").arg(path, what);
        return capture;
    };

    const QFileInfo info(path);
    if (!info.exists())
        return fail(0, QStringLiteral("no such file"));
    if (info.isDir())
        return fail(0, QStringLiteral("is a directory, not a capture file"));
    // A pipe or a device could be read only once, or never end.
    if (!info.isFile())
        return fail(0, QStringLiteral("not a regular file (a capture is read more than once)"));
    QFile file(path);
    // Unbuffered, as FileLines is given a large chunk size of its own and a second buffer would
    // only add a copy.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(0, QStringLiteral("cannot open it: %1").arg(file.errorString()));

    // The format is not known yet, so the limit leaves room for a record's prefix; plain lines get
    // their tighter check below.
    FileLines lines(file, CaptureFormat::maxPrefixBytes + CaptureFormat::maxLineBytes, scanChunk);
    const QString tooLong = QStringLiteral("line of more than %1 bytes, over the limit")
                                .arg(CaptureFormat::maxLineBytes);
    QByteArrayView line;
    bool first = true;
    for (;;) {
        const FileLines::Result result = lines.next(line);
        if (result == FileLines::Result::End)
            break;
        if (result == FileLines::Result::TooLong)
            return fail(lines.lineNumber(), tooLong);
        if (result == FileLines::Result::ReadError)
            return fail(lines.lineNumber(), QStringLiteral("cannot read: %1").arg(lines.error()));

        // Only the first line can be a header; the same text further down does not switch the
        // format.
        if (first) {
            first = false;
            if (CaptureFormat::isHeaderLine(line)) {
                QString why;
                const std::optional<CaptureFormat::Header> header =
                    CaptureFormat::parseHeader(line, why);
                if (!header)
                    return fail(1, why);
                capture.head = *header;
                capture.offsets = true;
            }
        }
        // A recorded capture ends every line with a line feed; one without is cut short. A
        // plain list is a person's own, and its last line is a line all the same.
        if (capture.offsets && !lines.hadLineFeed())
            return fail(lines.lineNumber(),
                        QStringLiteral("the last line has no line feed: the file ends in the "
                                       "middle of a line (every line of a capture ends with "
                                       "one)"));

        qint64 offset = 0;
        if (capture.offsets) {
            // Skipped before the count, so comments take no record number, though they still count
            // in the line numbers of messages.
            if (CaptureFormat::isComment(line)) // the header too
                continue;
            QString why;
            const std::optional<CaptureFormat::Record> record =
                CaptureFormat::parseRecord(line, why);
            if (!record)
                return fail(lines.lineNumber(), why);
            offset = record->offsetUs;
            // The first record has nothing to be compared with. Equal offsets pass: 0, 500, 500 is
            // fine, while 500 followed by 499 fails.
            if (capture.count > 0 && offset < capture.lastOffset)
                return fail(lines.lineNumber(),
                            QStringLiteral("offset %1 is smaller than the one before, %2 "
                                           "(offsets never decrease)")
                                .arg(offset)
                                .arg(capture.lastOffset));
        } else if (line.size() > CaptureFormat::maxLineBytes) {
            return fail(lines.lineNumber(), tooLong);
        }

        // One entry per indexStep records, starting with record 0, keeps the index small: a record
        // is found by going to the entry at or before it and reading on from there.
        if (capture.count % indexStep == 0)
            capture.entries.append({capture.count, lines.lineStart(), lines.lineNumber(), offset});
        if (capture.count == 0)
            capture.firstOffset = offset;
        capture.lastOffset = offset;
        ++capture.count;
    }
    // Still set only when no line was read at all; a file with just a header passes, with a count
    // of 0.
    if (first)
        return fail(0, QStringLiteral("empty file"));
    return capture;
}

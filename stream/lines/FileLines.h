#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <cstring>

class QFile;

// The lines of an open file, read in chunks into a buffer of bounded size: never the whole
// file, never a mapping (a file that shrinks under a mapping kills the process). A line longer
// than the limit is reported, not held.
class FileLines {
public:
    enum class Result {
        Line,     // `line` holds the next line, without its line feed
        End,      // no more bytes
        TooLong,  // the next line has more than `maxLine` bytes before its line feed
        ReadError // the file could not be read: error()
    };

    // Reads `file` (open, unbuffered is best) from its current position, `chunk` bytes at a
    // time. The buffer holds at most `maxLine` + `chunk` bytes.
    FileLines(QFile& file, qsizetype maxLine, qsizetype chunk);

    // The next line. `line` stays valid until the next call of next() or seek().
    Result next(QByteArrayView& line) {
        start += consumed;
        consumed = 0;
        ++number;
        // Mostly the buffer holds the whole line already: found here, without a call.
        if (scanned == 0) {
            const char* from = buffer.constData() + begin;
            const qsizetype held = filled - begin;
            if (const void* lf = std::memchr(from, '\n', size_t(held))) {
                const qsizetype length = static_cast<const char*>(lf) - from;
                if (length <= maxLine)
                    return took(line, from, length, true);
            } else {
                scanned = held;
            }
        }
        return takeLine(line);
    }
    // Whether the line last returned ended with a line feed (only the last line of a file may
    // not).
    bool hadLineFeed() const { return lineFeed; }
    // Where the line last returned (or too long) starts in the file, and its number from 1.
    qint64 lineStart() const { return start; }
    qint64 lineNumber() const { return number; }
    // Where the line after the one last returned starts.
    qint64 nextLineStart() const { return start + consumed; }
    QString error() const;

    // Reads on from byte `position`, the start of line `lineNumber`.
    void seek(qint64 position, qint64 lineNumber);

private:
    // The rest of next(), for a line the buffer does not hold whole yet (or too long).
    Result takeLine(QByteArrayView& line);
    Result took(QByteArrayView& line, const char* from, qsizetype length, bool withLineFeed) {
        line = QByteArrayView(from, length);
        lineFeed = withLineFeed;
        consumed = length + (withLineFeed ? 1 : 0);
        begin += consumed;
        scanned = 0;
        return Result::Line;
    }
    // Reads another chunk behind what is held; false at the end of the file or on an error.
    bool fill();

    QFile& file;
    const qsizetype maxLine;
    const qsizetype chunkSize;
    QByteArray buffer;
    qsizetype begin = 0;   // the first byte in `buffer` not yet returned
    qsizetype filled = 0;  // bytes held in `buffer`
    qsizetype scanned = 0; // bytes after `begin` known to hold no line feed
    qint64 start = 0;
    qint64 number = 0;
    qsizetype consumed = 0; // the bytes of the line last returned, with its line feed
    bool lineFeed = false;
    bool atEnd = false;
    bool failed = false;
};

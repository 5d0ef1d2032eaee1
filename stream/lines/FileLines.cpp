#include "FileLines.h"

#include <QFile>

#include <cstring>

FileLines::FileLines(QFile& f, qsizetype maxLine, qsizetype chunk)
    : file(f), maxLine(maxLine), chunkSize(chunk), start(f.pos()) {}

FileLines::Result FileLines::takeLine(QByteArrayView& line) {
    for (;;) {
        const char* from = buffer.constData() + begin;
        const qsizetype held = filled - begin;
        if (const void* lf = std::memchr(from + scanned, '\n', size_t(held - scanned))) {
            const qsizetype length = static_cast<const char*>(lf) - from;
            if (length > maxLine)
                return Result::TooLong;
            return took(line, from, length, true);
        }
        scanned = held;
        if (held > maxLine)
            return Result::TooLong;
        if (!fill()) {
            if (failed)
                return Result::ReadError;
            if (held == 0) {
                --number;
                return Result::End;
            }
            // fill() may have moved what is held to the buffer's start before it found the end.
            // The last line, without a line feed.
            return took(line, buffer.constData() + begin, held, false);
        }
    }
}

bool FileLines::fill() {
    if (atEnd || failed)
        return false;
    // Keep only what is not yet returned: the buffer never grows past a line and a chunk.
    if (begin > 0) {
        const qsizetype held = filled - begin;
        std::memmove(buffer.data(), buffer.constData() + begin, size_t(held));
        filled = held;
        begin = 0;
    }
    if (buffer.size() < filled + chunkSize)
        buffer.resize(filled + chunkSize);
    const qint64 n = file.read(buffer.data() + filled, chunkSize);
    if (n < 0) {
        failed = true;
        return false;
    }
    if (n == 0) {
        atEnd = true;
        return false;
    }
    filled += qsizetype(n);
    return true;
}

QString FileLines::error() const {
    return file.errorString();
}

void FileLines::seek(qint64 position, qint64 lineNumber) {
    begin = filled = scanned = 0;
    consumed = 0;
    atEnd = false;
    failed = !file.seek(position);
    start = position;
    number = lineNumber - 1;
}

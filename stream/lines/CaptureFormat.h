#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <optional>

// The text of a capture file: what its header, its records and its comments look like, and
// their limits. Pure; CaptureFile, CaptureReader and CaptureWriter share it.
//
//   #capture v1 source=HOST:PORT start=2026-12-16T22:37:11.123Z
//   0<TAB>the first line's bytes
//   1503<TAB>the next, 1.503 ms later
//   # a comment
//
// A record is OFFSET_US, a TAB and the line's bytes (any byte but LF; a TAB after the first
// and a CR before the LF belong to the line). A file whose first line is not a header is a
// plain list: every line of it is a record's bytes, without an offset.
class CaptureFormat {
public:
    // The longest line a record may carry, without its line feed.
    static constexpr qsizetype maxLineBytes = 1048576;
    // The largest offset, in microseconds (some 3,000 years).
    static constexpr qint64 maxOffsetUs = 99999999999999999;
    // The longest text before a record's line: the offset's digits and the TAB.
    static constexpr qsizetype maxPrefixBytes = 18;

    struct Header {
        QByteArray source;  // HOST:PORT, as HostPort writes it
        qint64 startMs = 0; // the real time of the first record, ms since 1970 UTC
    };
    struct Record {
        qint64 offsetUs = 0;
        QByteArrayView line; // without its line feed
    };

    // True if a file with this first line is meant as a capture: "#capture" alone or followed
    // by a blank. Such a line must then be a good header; any other first line starts a plain
    // list.
    static bool isHeaderLine(QByteArrayView line);
    // The header, or nothing with `why` saying what is wrong with it. A CR before the line
    // feed is allowed (a file saved with CR LF line ends).
    static std::optional<Header> parseHeader(QByteArrayView line, QString& why);
    // The header line, line feed included.
    static QByteArray headerLine(const Header& header);

    // A line of a capture after its header that is a comment rather than a record.
    static bool isComment(QByteArrayView line) { return line.startsWith('#'); }
    // A record line of a capture (without its line feed), or nothing with `why`.
    static std::optional<Record> parseRecord(QByteArrayView line, QString& why);
    // Appends a record line, line feed included. The caller keeps to the limits.
    static void appendRecord(QByteArray& out, qint64 offsetUs, QByteArrayView line);

    // The start time as the header writes it: ISO 8601 UTC with milliseconds.
    static QByteArray isoTime(qint64 ms);
    // Bytes of a file fit for a message: at most `max` of them, in quotes, anything but
    // printable ASCII as \xNN.
    static QString quoted(QByteArrayView bytes, qsizetype max = 40);
};

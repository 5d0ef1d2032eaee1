#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <bit>
#include <cstring>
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
    // The same for the usual record only, read at once as a replay reads every record of a
    // capture: 1 to 15 digits, the TAB and a line within the limit, 16 bytes at least in all.
    // False for any other line, which parseRecord() then reads (it may be good).
    static bool usualRecord(QByteArrayView line, qint64& offsetUs, QByteArrayView& bytes) {
        if constexpr (std::endian::native == std::endian::little) {
            const char* p = line.data();
            if (line.size() < 16)
                return false;
            // The digits eight at a time, from the first two words of the line.
            quint64 value = 0;
            int digits = leadingDigits(p, value);
            if (digits == 8) {
                quint64 low = 0;
                const int more = leadingDigits(p + 8, low);
                static constexpr quint64 tens[] = {1,     10,     100,     1000,
                                                   10000, 100000, 1000000, 10000000};
                if (more == 8)
                    return false;
                value = value * tens[more] + low;
                digits += more;
            }
            if (digits == 0 || p[digits] != '\t' || line.size() - digits - 1 > maxLineBytes)
                return false;
            offsetUs = qint64(value);
            bytes = QByteArrayView(p + digits + 1, line.size() - digits - 1);
            return true;
        } else {
            return false;
        }
    }
    // Appends a record line, line feed included. The caller keeps to the limits.
    static void appendRecord(QByteArray& out, qint64 offsetUs, QByteArrayView line);

    // The start time as the header writes it: ISO 8601 UTC with milliseconds.
    static QByteArray isoTime(qint64 ms);
    // Bytes of a file fit for a message: at most `max` of them, in quotes, anything but
    // printable ASCII as \xNN.
    static QString quoted(QByteArrayView bytes, qsizetype max = 40);

private:
    // How many of the eight bytes at `p` are decimal digits before the first that is not (0 to
    // 8), and the number they spell. Each step joins every pair of lanes of the word at once.
    static int leadingDigits(const char* p, quint64& value) {
        quint64 word = 0;
        std::memcpy(&word, p, 8); // the first byte is the word's lowest
        // Not a digit: a high half other than 3, or a low half above 9 (which 6 carries over).
        const quint64 notDigit =
            ((word & 0xF0F0F0F0F0F0F0F0) ^ 0x3030303030303030) |
            (((word & 0x0F0F0F0F0F0F0F0F) + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0);
        // The top bit of each byte that is not zero there.
        const quint64 marks = (((notDigit & 0x7F7F7F7F7F7F7F7F) + 0x7F7F7F7F7F7F7F7F) | notDigit) &
                              0x8080808080808080;
        const int count = marks == 0 ? 8 : std::countr_zero(marks) / 8;
        if (count == 0)
            return 0;
        // The digits' values, moved up to the top so that the bytes below count as zeros.
        quint64 v = (word & 0x0F0F0F0F0F0F0F0F) << (8 * (8 - count));
        v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FF;
        v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFF;
        v = (v * 10000 + (v >> 32)) & 0x00000000FFFFFFFF;
        value = v;
        return count;
    }
};

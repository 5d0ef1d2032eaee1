/*
 * Turns capture text into values and back. A header or record line either comes back parsed or
 * leaves a message in `why`. isHeaderLine() has to say yes before parseHeader() is called, since
 * the latter cuts the tag off without looking at it. A parsed record borrows its bytes from the
 * line it was given and lasts no longer than that line's storage. The writing side checks nothing
 * and leaves the limits to its caller.
 */
#include "CaptureFormat.h"

#include "HostPort.h"
#include "VirtualClock.h"
#include "WholeNumber.h"

#include <QDateTime>

namespace {

constexpr QByteArrayView headerTag("#capture");

} // namespace

// What follows the tag decides, so "#captured" starts a plain list. The bare tag is let through
// although it is no good header: parseHeader() then reports it, where otherwise the file would
// pass for a list.
bool CaptureFormat::isHeaderLine(QByteArrayView line) {
    if (!line.startsWith(headerTag))
        return false;
    const QByteArrayView rest = line.sliced(headerTag.size());
    return rest.isEmpty() || rest == "\r" || rest.startsWith(' ') || rest.startsWith('\t');
}

std::optional<CaptureFormat::Header> CaptureFormat::parseHeader(QByteArrayView line, QString& why) {
    // The CR has to go before the split, or it would stick to the last field's value.
    if (line.endsWith('\r'))
        line.chop(1);
    const QLatin1String form("#capture v1 source=HOST:PORT start=ISO-8601-UTC");
    // Exactly one space parts the fields. A second in a row makes an empty word, refused below as
    // an unknown field, and a TAB after the tag stays in words[0], which is then not empty.
    const QList<QByteArray> words = line.sliced(headerTag.size()).toByteArray().split(' ');
    // words[0] is empty: the tag is followed by a blank.
    if (words.size() < 2 || words[0] != "" || words[1] != "v1") {
        // value(1) gives an empty array for a bare tag, where words[1] would be out of range.
        const QByteArray version = words.value(1);
        why = version.startsWith('v')
                  ? QStringLiteral("version %1 of the capture format is not known; this "
                                   "program reads v1: %2")
                        .arg(quoted(version, 12), form)
                  : QStringLiteral("bad header %1: it must read %2").arg(quoted(line), form);
        return std::nullopt;
    }
    std::optional<HostPort> source;
    std::optional<qint64> start;
    for (qsizetype i = 2; i < words.size(); ++i) {
        const QByteArray& field = words[i];
        // Without an equals sign this is -1: the key comes out empty and the value is the whole
        // field, which the last branch refuses. Only the first sign divides, so "source=a=b" has
        // the value "a=b".
        const qsizetype equals = field.indexOf('=');
        const QByteArray key = field.first(qMax<qsizetype>(equals, 0));
        const QByteArray value = field.sliced(equals + 1);
        if ((key == "source" && source) || (key == "start" && start)) {
            why = QStringLiteral("bad header: %1= is given twice").arg(QLatin1String(key));
            return std::nullopt;
        }
        if (key == "source") {
            source = HostPort::parse(value);
            if (!source) {
                why = QStringLiteral("bad header: source %1 is not %2")
                          .arg(quoted(value), QLatin1String(HostPort::forms()));
                return std::nullopt;
            }
        } else if (key == "start") {
            // A value without a T is not handed to parseTime(); `start` stays empty and is refused
            // below like a time that did not parse.
            if (value.contains('T'))
                start = VirtualClock::parseTime(QString::fromLatin1(value));
            if (!start) {
                why = QStringLiteral("bad header: start %1 is no ISO 8601 UTC time such as "
                                     "2026-12-16T22:37:11.123Z")
                          .arg(quoted(value));
                return std::nullopt;
            }
        } else {
            why = QStringLiteral("bad header: %1 is not a field of it; it must read %2")
                      .arg(quoted(field), form);
            return std::nullopt;
        }
    }
    // Fields may come in either order, but both are needed. With both missing the message names
    // source= only.
    if (!source || !start) {
        why = QStringLiteral("bad header: %1 is missing; it must read %2")
                  .arg(QLatin1String(source ? "start=" : "source="), form);
        return std::nullopt;
    }
    return Header{source->text(), *start};
}

QByteArray CaptureFormat::headerLine(const Header& header) {
    return "#capture v1 source=" + header.source + " start=" + isoTime(header.startMs) + '\n';
}

// Goes from the fastest reading to the slowest: usualRecord(), a plain digit loop, then a reading
// in separate steps that can name the fault. A change to what counts as a record has to be made in
// all of them.
std::optional<CaptureFormat::Record> CaptureFormat::parseRecord(QByteArrayView line, QString& why) {
    if (Record usual; usualRecord(line, usual.offsetUs, usual.line))
        return usual;
    // A shorter record, or one of 16 or 17 digits, read in one go as its digits are looked for
    // the TAB. Anything else is left to the reading below, which says what is wrong.
    qint64 quick = 0;
    // For "7<TAB>ab", too short for usualRecord(), the first turn makes `quick` 7 and the second
    // finds the TAB at 1, giving offset 7 and the line "ab".
    for (qsizetype i = 0; i < line.size() && i < maxPrefixBytes; ++i) {
        const char c = line[i];
        // A TAB in first place means no offset, and too long a line needs its own message, so both
        // fall through.
        if (c == '\t' && i > 0 && line.size() - i - 1 <= maxLineBytes)
            return Record{quick, line.sliced(i + 1)};
        if (c < '0' || c > '9')
            break;
        quick = quick * 10 + (c - '0'); // at most 17 digits: never beyond maxOffsetUs
    }
    const qsizetype tab = line.indexOf('\t');
    if (tab < 0) {
        why = line.isEmpty() ? QStringLiteral("empty line: a record reads OFFSET_US<TAB>LINE")
                             : QStringLiteral("no TAB in %1: a record reads OFFSET_US<TAB>LINE")
                                   .arg(quoted(line));
        return std::nullopt;
    }
    const QByteArrayView digits = line.first(tab);
    // The TAB may stand at 17 at the latest. Longer digits are refused unparsed, even when leading
    // zeros make their number small.
    const std::optional<qint64> offset =
        tab < maxPrefixBytes ? WholeNumber::parse(digits, qint64(0), maxOffsetUs) : std::nullopt;
    if (!offset) {
        why = QStringLiteral("offset %1 is not a whole number of microseconds from 0 to %2")
                  .arg(quoted(digits, 24))
                  .arg(maxOffsetUs);
        return std::nullopt;
    }
    const QByteArrayView bytes = line.sliced(tab + 1);
    if (bytes.size() > maxLineBytes) {
        why = QStringLiteral("line of %1 bytes, over the limit of %2")
                  .arg(bytes.size())
                  .arg(maxLineBytes);
        return std::nullopt;
    }
    return Record{*offset, bytes};
}

void CaptureFormat::appendRecord(QByteArray& out, qint64 offsetUs, QByteArrayView line) {
    out += QByteArray::number(offsetUs);
    out += '\t';
    out += line;
    out += '\n';
}

QByteArray CaptureFormat::isoTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
}

// `max` counts bytes read, not characters written: an escaped byte takes four. Quotes and
// backslashes are escaped too, so that the closing quote cannot be mistaken, and the dots for a
// cut stand outside it.
QString CaptureFormat::quoted(QByteArrayView bytes, qsizetype max) {
    QString out = QStringLiteral("\"");
    for (const char c : bytes.first(qMin(bytes.size(), max))) {
        // Where char is signed, a byte such as 0xE9 would be negative; as unsigned it is written
        // \xe9.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '"' && c != '\\')
            out += QChar(u);
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QChar(u'0'));
    }
    out += u'"';
    if (bytes.size() > max)
        out += QStringLiteral("...");
    return out;
}

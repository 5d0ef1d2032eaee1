/*
 * Formats server events as single lines of text without a line feed, which the caller adds.
 * Nothing is kept between calls; the fault line alone is built by hand in one buffer, the others
 * by joining strings.
 */
#include "EventLine.h"

#include "FaultKinds.h"

#include <charconv>

namespace {

void appendNumber(QByteArray& out, quint64 n) {
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so the conversion
    // cannot run out of room. No terminator is written, hence the explicit length.
    char digits[20];
    const char* const end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end - digits);
}

} // namespace

QByteArray EventLine::opened(quint16 port, quint64 number) {
    return ">open port=" + QByteArray::number(port) + " n=" + QByteArray::number(number);
}

QByteArray EventLine::fault(const FaultEvent& event) {
    // Built in one buffer: in a flood of fired faults this runs for every one of them.
    QByteArray line;
    line.reserve(96);
    line.append(">fault id=");
    appendNumber(line, quint64(event.faultId));
    line.append(" port=");
    appendNumber(line, event.port);
    line.append(" n=");
    appendNumber(line, quint64(event.connection));
    line.append(" kind=").append(FaultKind::of(event.kind).name).append(" line=");
    appendNumber(line, quint64(event.line));
    return line;
}

QByteArray EventLine::closed(quint16 port, quint64 number, SimpleServer::EndReason reason) {
    return ">close port=" + QByteArray::number(port) + " n=" + QByteArray::number(number) +
           " reason=" + SimpleServer::reasonName(reason);
}

QByteArray EventLine::listening(bool on) {
    return on ? ">listen on" : ">listen off";
}

QByteArray EventLine::rate(int ms) {
    return ">rate ms=" + QByteArray::number(ms);
}

QByteArray EventLine::paused(bool paused) {
    return paused ? ">pause" : ">resume";
}

QByteArray EventLine::reset() {
    return ">reset";
}

QByteArray EventLine::skipped(quint64 count) {
    return ">skipped events=" + QByteArray::number(count);
}

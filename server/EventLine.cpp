#include "EventLine.h"

#include "FaultKinds.h"

QByteArray EventLine::opened(quint16 port, quint64 number) {
    return ">open port=" + QByteArray::number(port) + " n=" + QByteArray::number(number);
}

QByteArray EventLine::fault(const FaultEvent& event) {
    return ">fault id=" + QByteArray::number(event.faultId) +
           " port=" + QByteArray::number(event.port) +
           " n=" + QByteArray::number(event.connection) +
           " kind=" + FaultKind::of(event.kind).name + " line=" + QByteArray::number(event.line);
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

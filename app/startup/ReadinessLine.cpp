/*
 * Builds the lines a script reads and writes each to standard output, ended by a line feed.
 */
#include "ReadinessLine.h"

#include "HostPort.h"

#include <cstdio>

QByteArray ReadinessLine::text(quint16 port, const QString& address) {
    return "listening on " + HostPort::text(address, port);
}

void ReadinessLine::announce(quint16 port, const QString& address) {
    std::fprintf(stdout, "%s\n", text(port, address).constData());
    // Into a pipe, standard output is normally fully buffered: unflushed, the line would not reach
    // a waiting script.
    std::fflush(stdout);
}

QByteArray ReadinessLine::controlText(quint16 port, const QString& address) {
    return "control on " + HostPort::text(address, port);
}

void ReadinessLine::announceControl(quint16 port, const QString& address) {
    std::fprintf(stdout, "%s\n", controlText(port, address).constData());
    std::fflush(stdout);
}

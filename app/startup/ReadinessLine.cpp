#include "ReadinessLine.h"

#include <cstdio>

QByteArray ReadinessLine::text(quint16 port) {
    return "listening on 0.0.0.0:" + QByteArray::number(port);
}

void ReadinessLine::announce(quint16 port) {
    std::fprintf(stdout, "%s\n", text(port).constData());
    std::fflush(stdout);
}

QByteArray ReadinessLine::controlText(quint16 port) {
    return "control on 127.0.0.1:" + QByteArray::number(port);
}

void ReadinessLine::announceControl(quint16 port) {
    std::fprintf(stdout, "%s\n", controlText(port).constData());
    std::fflush(stdout);
}

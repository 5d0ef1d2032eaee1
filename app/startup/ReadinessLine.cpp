#include "ReadinessLine.h"

#include <cstdio>

QByteArray ReadinessLine::text(quint16 port) {
    return "listening on 0.0.0.0:" + QByteArray::number(port);
}

void ReadinessLine::announce(quint16 port) {
    std::fprintf(stdout, "%s\n", text(port).constData());
    std::fflush(stdout);
}

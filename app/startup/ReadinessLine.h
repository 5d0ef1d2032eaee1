#pragma once

#include <QByteArray>
#include <QtGlobal>

// What a script waits for: the one line the program writes to standard output, once it listens.
class ReadinessLine {
public:
    // "listening on 0.0.0.0:PORT", without the line end.
    static QByteArray text(quint16 port);
    // Writes the line and flushes it at once.
    static void announce(quint16 port);
};

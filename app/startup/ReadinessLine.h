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

    // "control on 127.0.0.1:PORT": where the control channel listens when the system chose its
    // port; written just before the readiness line, so that a script waiting for that has both.
    static QByteArray controlText(quint16 port);
    static void announceControl(quint16 port);
};

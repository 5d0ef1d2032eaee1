#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What a script waits for: the one line the program writes to standard output, once it listens.
class ReadinessLine {
public:
    // "listening on 0.0.0.0:PORT", without the line end: 0.0.0.0 stands for every address, of
    // both families, as scripts have always matched it. With an address chosen, that one
    // ("listening on [::1]:PORT"): the port stays last.
    static QByteArray text(quint16 port, const QString& address = QStringLiteral("0.0.0.0"));
    // Writes the line and flushes it at once.
    static void announce(quint16 port, const QString& address = QStringLiteral("0.0.0.0"));

    // "control on 127.0.0.1:PORT": where the control channel listens when the system chose its
    // port; written just before the readiness line, so that a script waiting for that has both.
    static QByteArray controlText(quint16 port,
                                  const QString& address = QStringLiteral("127.0.0.1"));
    static void announceControl(quint16 port, const QString& address = QStringLiteral("127.0.0.1"));
};

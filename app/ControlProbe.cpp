#include "ControlProbe.h"

#include "ProgramLog.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

namespace {

// A status answer is one line of key=value pairs; anything longer is not one.
constexpr qint64 maxAnswer = 4096;

// Waits until a whole line has come or the deadline passes.
bool waitForLine(QTcpSocket& socket, const QDeadlineTimer& deadline) {
    while (!socket.canReadLine()) {
        if (socket.bytesAvailable() > maxAnswer || deadline.hasExpired())
            return false;
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    return true;
}

} // namespace

std::optional<QString> ControlProbe::ask(quint16 port, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    const QString where = QStringLiteral("127.0.0.1 port %1").arg(port);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return QStringLiteral("no control channel on %1 (%2)").arg(where, socket.errorString());
    socket.write("status\n");
    if (!waitForLine(socket, deadline)) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            return QStringLiteral("the control channel on %1 closed without answering").arg(where);
        return QStringLiteral("no answer to status from %1 within %2 ms").arg(where).arg(timeoutMs);
    }
    const QByteArray answer = socket.readLine(maxAnswer).trimmed();
    // port=... rate=... and more; an error line or anything else means it is not well.
    if (!answer.startsWith("port=") || !answer.contains(" rate="))
        return QStringLiteral("%1 answered status with \"%2\"")
            .arg(where, QString::fromUtf8(answer.left(200)));
    return std::nullopt;
}

int ControlProbe::run(quint16 port) {
    if (const std::optional<QString> failure = ask(port)) {
        ProgramLog::error(QStringLiteral("probe: ") + *failure);
        return 1;
    }
    return 0;
}

#include "ControlConnection.h"

#include "ControlSocket.h"

#include <utility>

QByteArray ControlConnection::lineTooLongAnswer() {
    return "error: line longer than " + QByteArray::number(maxLineBytes) + " bytes, ignored";
}

void ControlConnection::Reply::send(const QByteArray& answer) const {
    if (connection)
        connection->answer(command, answer);
}

ControlConnection::ControlConnection(qintptr descriptor, Executor execute, QObject* parent)
    : QObject(parent), socket(new ControlSocket(descriptor, this)), execute(std::move(execute)) {
    line.reserve(maxLineBytes + 2);
    connect(socket, &ControlSocket::readyRead, this, &ControlConnection::serve);
    // Answers drained: commands held back for them may go on.
    connect(socket, &ControlSocket::bytesWritten, this, &ControlConnection::serve);
    connect(socket, &ControlSocket::bytesWritten, this, &ControlConnection::drained);
    connect(socket, &ControlSocket::disconnected, this, &QObject::deleteLater);
}

void ControlConnection::writeUnsolicited(const QByteArray& text) {
    Q_ASSERT(text.startsWith('>'));
    // Many events may come in one turn of the event loop: they go out together at its end,
    // or before the next answer, whichever is first.
    if (unsolicited.isEmpty())
        QMetaObject::invokeMethod(this, &ControlConnection::flushUnsolicited, Qt::QueuedConnection);
    unsolicited += text + '\n';
}

void ControlConnection::flushUnsolicited() {
    if (!unsolicited.isEmpty())
        socket->write(std::exchange(unsolicited, {}));
}

qint64 ControlConnection::unsentBytes() const {
    return socket->bytesToWrite() + unsolicited.size();
}

void ControlConnection::endWith(const QByteArray& text) {
    flushUnsolicited();
    writeLine(text);
    socket->abort();
}

void ControlConnection::serve() {
    // Writing an answer may report progress at once; the loop below goes on anyway.
    if (serving)
        return;
    serving = true;
    char c;
    while (!awaitingAnswer && socket->bytesToWrite() < maxUnsentBytes && socket->getChar(&c)) {
        if (c == '\n') {
            endOfLine();
        } else if (discarding) {
            continue;
        } else if (line.size() > maxLineBytes) {
            // Too long even with a carriage return before the line feed: answered at once,
            // then the rest of the line is skipped.
            discarding = true;
            line.clear();
            socket->write(lineTooLongAnswer() + '\n');
        } else {
            line.append(c);
        }
    }
    if (!awaitingAnswer && socket->atEnd()) {
        // The client has ended its side: its last line needs no line end.
        if (!line.isEmpty())
            endOfLine();
        if (!awaitingAnswer)
            socket->disconnectFromHost(); // once the answers have gone
    }
    serving = false;
}

void ControlConnection::endOfLine() {
    if (discarding) {
        discarding = false;
        return;
    }
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.size() > maxLineBytes) {
        line.clear();
        socket->write(lineTooLongAnswer() + '\n');
        return;
    }
    const QByteArray command = line;
    line.clear();
    awaitingAnswer = true;
    emit commandReceived();
    execute(command, Reply(this, ++commands));
}

void ControlConnection::answer(quint64 command, const QByteArray& text) {
    if (!awaitingAnswer || command != commands)
        return; // answered already
    awaitingAnswer = false;
    writeLine(text);
    // An answer that comes later: the commands held back for it go on from the event loop,
    // not inside whoever answered.
    if (!serving)
        QMetaObject::invokeMethod(this, &ControlConnection::serve, Qt::QueuedConnection);
}

void ControlConnection::writeLine(const QByteArray& text) {
    flushUnsolicited(); // in the order they were written
    // Out at once, so that a script sees it even if the program ends next.
    socket->write(text + '\n');
}

#include "ControlConnection.h"

#include "ControlServer.h"

#include <QTcpSocket>

ControlConnection::ControlConnection(QTcpSocket* socket, ControlServer& commands)
    : socket(socket), commands(commands) {
    socket->setParent(this);
    // Read from the system only what fits here; the rest waits there for its turn. The
    // system's own buffers are kept small as well: commands and answers are short lines.
    socket->setReadBufferSize(1024);
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 16384);
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 16384);
    line.reserve(ControlServer::maxLineBytes + 2);
    connect(socket, &QTcpSocket::readyRead, this, &ControlConnection::serve);
    // Answers drained: commands held back for them may go on.
    connect(socket, &QTcpSocket::bytesWritten, this, &ControlConnection::serve);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    serve();
}

void ControlConnection::serve() {
    // Writing an answer may report progress at once; the loop below goes on anyway.
    if (serving)
        return;
    serving = true;
    char c;
    while (socket->bytesToWrite() < ControlServer::maxUnsentBytes && socket->getChar(&c)) {
        if (c == '\n') {
            endOfLine();
        } else if (discarding) {
            continue;
        } else if (line.size() > ControlServer::maxLineBytes) {
            // Too long even with a carriage return before the line feed: answered at once,
            // then the rest of the line is skipped.
            discarding = true;
            line.clear();
            socket->write(ControlServer::lineTooLongAnswer() + '\n');
        } else {
            line.append(c);
        }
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
    if (line.size() > ControlServer::maxLineBytes) {
        line.clear();
        socket->write(ControlServer::lineTooLongAnswer() + '\n');
        return;
    }
    const QByteArray answer = commands.execute(line);
    line.clear();
    socket->write(answer + '\n');
    // Out now, so that a script sees it even if the program ends next.
    socket->flush();
}

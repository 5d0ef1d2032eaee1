#pragma once

#include <QByteArray>
#include <QObject>

class ControlServer;
class QTcpSocket;

// One client of the control channel: splits what it sends into lines, has each carried out and
// writes the answers. Holds at most one line of input and about ControlServer::maxUnsentBytes
// of output: while the client leaves its answers unread, its further input stays in the
// system's buffers. Deletes itself once the client has gone.
class ControlConnection : public QObject {
    Q_OBJECT

public:
    ControlConnection(QTcpSocket* socket, ControlServer& commands);

private:
    void serve();
    void endOfLine();

    QTcpSocket* socket; // a child of this object
    ControlServer& commands;
    QByteArray line;         // the line read so far
    bool discarding = false; // in a line that was too long, up to its end
    bool serving = false;
};

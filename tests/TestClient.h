#pragma once

#include "RawSocket.h"

#include <QByteArray>
#include <QtGlobal>

// A plain TCP client on 127.0.0.1, for talking to a server under test.
class TestClient {
public:
    explicit TestClient(quint16 port) : socket(RawSocket::connectLoopback(port)) {}

    bool connected() const { return socket.isValid(); }
    quint16 port() const { return socket.localPort(); } // the server's peer port

    // Waits up to `timeoutMs` for data; returns what came, empty at end of stream or timeout.
    QByteArray read(int timeoutMs) { return socket.readAvailable(timeoutMs); }
    // Reads until `lines` whole lines have come or `timeoutMs` has passed.
    QByteArray readLines(int lines, int timeoutMs) { return socket.readLines(lines, timeoutMs); }
    // True once the server has closed the connection (waits up to `timeoutMs`).
    bool atEnd(int timeoutMs);
    void reset() { socket.reset(); } // closes with a reset instead of an orderly close
    void close() { socket.close(); }

private:
    RawSocket socket;
};

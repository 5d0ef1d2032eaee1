#pragma once

#include "RawSocket.h"

#include <QByteArray>
#include <QtGlobal>

// A plain TCP client on 127.0.0.1, for talking to a server under test.
class TestClient {
public:
    // With `rcvbuf` > 0 the receive buffer is made that small, so that it fills quickly.
    explicit TestClient(quint16 port, int rcvbuf = 0)
        : socket(RawSocket::connectLoopback(port, rcvbuf)) {}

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

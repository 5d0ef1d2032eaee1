#pragma once

#include "RawSocket.h"

#include <QtGlobal>

#include <utility>

// A connected pair of sockets for driving a stream without a server.
class LoopbackPair {
public:
    // TCP over 127.0.0.1, so that the serving side has a real peer port. With `rcvbuf` > 0 the
    // client's receive buffer is made that small, so that it fills quickly.
    static LoopbackPair tcp(int rcvbuf = 0);
    // A pair whose writes are in the reader's queue as soon as they return: an AF_UNIX stream
    // pair where there is one, TCP over loopback on Windows.
    static LoopbackPair local();

    // Hands the serving descriptor over (to a stream that will close it).
    qintptr takeServer() { return server.release(); }
    // Sets the serving side's send buffer; call before takeServer().
    void setServerSendBuffer(int bytes) const { server.setSendBuffer(bytes); }
    const RawSocket& client() const { return clientSocket; }
    quint16 clientPort() const { return clientSocket.localPort(); } // the server's peer port

    // Reads what is there without waiting (or waits up to `timeoutMs` for the first byte).
    QByteArray readAvailable(int timeoutMs = 0) const {
        return clientSocket.readAvailable(timeoutMs);
    }
    // Reads until `lines` whole lines have come or `timeoutMs` has passed.
    QByteArray readLines(int lines, int timeoutMs = 5000) const {
        return clientSocket.readLines(lines, timeoutMs);
    }
    // Closes the client with a reset instead of an orderly close: the serving side's next write
    // fails at once.
    void resetClient() { clientSocket.reset(); }
    void closeClient() { clientSocket.close(); }

private:
    LoopbackPair(RawSocket server, RawSocket client)
        : server(std::move(server)), clientSocket(std::move(client)) {}
    RawSocket server;
    RawSocket clientSocket;
};

#pragma once

#include <QtGlobal>

// A connected pair of descriptors for driving a stream without a server.
class LoopbackPair {
public:
    // TCP over 127.0.0.1, so that the serving side has a real peer port. With `rcvbuf` > 0 the
    // client's receive buffer is made that small, so that it fills quickly.
    static LoopbackPair tcp(int rcvbuf = 0);
    // AF_UNIX stream pair: a write is in the reader's queue as soon as it returns.
    static LoopbackPair local();

    LoopbackPair(LoopbackPair&& other) noexcept;
    ~LoopbackPair();

    // Hands the serving descriptor over (to a stream that will close it).
    int takeServer();
    int client() const { return clientfd; }
    quint16 clientPort() const; // the client's local port, as the server sees it

    // Reads what is there without waiting (or waits up to `timeoutMs` for the first byte).
    QByteArray readAvailable(int timeoutMs = 0);
    // Closes the client with a reset instead of an orderly close.
    void resetClient();
    void closeClient();

private:
    LoopbackPair(int serverfd, int clientfd) : serverfd(serverfd), clientfd(clientfd) {}
    int serverfd;
    int clientfd;
};

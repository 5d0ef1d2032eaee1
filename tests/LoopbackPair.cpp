/*
 * Builds both ends of a connected stream in the calling thread and throws if a step fails, so that
 * a returned pair holds two valid descriptors. The TCP listener lives only until tcp() returns;
 * the accepted connection does not depend on it.
 */
#include "LoopbackPair.h"

#ifndef Q_OS_WIN
#include <sys/socket.h>
#endif

#include <stdexcept>

LoopbackPair LoopbackPair::tcp(int rcvbuf) {
    const RawSocket listener = RawSocket::listenLoopback();
    if (!listener.isValid())
        throw std::runtime_error("loopback listener");
    // Connecting before accept() does not block the thread for good: the system completes the
    // handshake and queues the connection on the listener.
    RawSocket client = RawSocket::connectLoopback(listener.localPort(), rcvbuf);
    if (!client.isValid())
        throw std::runtime_error("loopback connect");
    RawSocket server = listener.accept();
    if (!server.isValid())
        throw std::runtime_error("loopback accept");
    return LoopbackPair(std::move(server), std::move(client));
}

LoopbackPair LoopbackPair::local() {
#ifdef Q_OS_WIN
    // Loopback TCP hands a write to the reader's queue before send() returns as well.
    return tcp();
#else
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair");
    return LoopbackPair(RawSocket(fds[0]), RawSocket(fds[1]));
#endif
}

#include "LoopbackPair.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

LoopbackPair LoopbackPair::tcp(int rcvbuf) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("loopback listener");
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0)
        ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("loopback connect");
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    return LoopbackPair(server, client);
}

LoopbackPair LoopbackPair::local() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair");
    return LoopbackPair(fds[0], fds[1]);
}

LoopbackPair::LoopbackPair(LoopbackPair&& other) noexcept
    : serverfd(other.serverfd), clientfd(other.clientfd) {
    other.serverfd = other.clientfd = -1;
}

LoopbackPair::~LoopbackPair() {
    if (serverfd >= 0)
        ::close(serverfd);
    closeClient();
}

int LoopbackPair::takeServer() {
    const int fd = serverfd;
    serverfd = -1;
    return fd;
}

quint16 LoopbackPair::clientPort() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(clientfd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

QByteArray LoopbackPair::readAvailable(int timeoutMs) {
    QByteArray out;
    pollfd p{clientfd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(clientfd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

void LoopbackPair::resetClient() {
    linger l{1, 0};
    ::setsockopt(clientfd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    closeClient();
}

void LoopbackPair::closeClient() {
    if (clientfd >= 0)
        ::close(clientfd);
    clientfd = -1;
}

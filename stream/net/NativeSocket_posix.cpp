#include "NativeSocket.h"

#include "NativeSocketApi.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using NativeSocketApi::handle;

bool peerIsGone(int error) {
    return error == EPIPE || error == ECONNRESET || error == ECONNABORTED || error == ENOTCONN ||
           error == ESHUTDOWN;
}

} // namespace

NativeSocket::Accept NativeSocket::accept(qintptr listener, qintptr& accepted) {
    int fd;
    do
        fd = ::accept(handle(listener), nullptr, nullptr);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        switch (errno) {
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
            return Accept::NoneWaiting;
        case ECONNABORTED:
        case EPROTO:
        case EPERM: // refused by a firewall rule
            return Accept::Dropped;
        default: // EMFILE, ENFILE, ENOBUFS, ENOMEM, or a listener that is broken
            return Accept::Exhausted;
        }
    }
    // The program starts no other programs, but keep its connections out of any that a
    // platform plugin might start.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    accepted = fd;
    return Accept::Accepted;
}

void NativeSocket::prepareForStream(qintptr socket) {
    int one = 1;
    ::setsockopt(handle(socket), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

qint64 NativeSocket::send(qintptr socket, const char* data, qint64 len, bool& peerGone) {
    // MSG_DONTWAIT: one attempt even on a descriptor left in blocking mode.
    ssize_t sent;
    do
        sent = ::send(handle(socket), data, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    peerGone = sent < 0 && peerIsGone(errno);
    return sent < 0 ? -1 : sent;
}

qint64 NativeSocket::receive(qintptr socket, char* data, qint64 len, bool& peerEnded) {
    ssize_t n;
    do
        n = ::recv(handle(socket), data, static_cast<size_t>(len), MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n >= 0) {
        peerEnded = n == 0;
        return n;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

qint64 NativeSocket::discardReceived(qintptr socket, qint64 maxBytes, bool& peerEnded) {
    char buffer[16384];
    qint64 dropped = 0;
    while (dropped < maxBytes) {
        const auto want = static_cast<size_t>(std::min<qint64>(sizeof buffer, maxBytes - dropped));
        const ssize_t n = ::recv(handle(socket), buffer, want, MSG_DONTWAIT);
        if (n > 0) {
            dropped += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        peerEnded = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    return dropped;
}

void NativeSocket::shutdownSending(qintptr socket) {
    ::shutdown(handle(socket), SHUT_WR);
}

qint64 NativeSocket::unacknowledged(qintptr socket) {
    // Linux answers for a TCP socket (SIOCOUTQ, the same request as TIOCOUTQ): unsent plus
    // unacknowledged bytes. Where a system does not, the request fails.
    int queued = 0;
    return ::ioctl(handle(socket), TIOCOUTQ, &queued) == 0 ? queued : -1;
}

void NativeSocket::waitReady(qintptr socket, bool readable, bool writable, int timeoutMs) {
    pollfd p{handle(socket), static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)),
             0};
    ::poll(&p, 1, timeoutMs);
}

void NativeSocket::pollReadable(const std::vector<qintptr>& sockets, std::vector<char>& ready,
                                int timeoutMs) {
    std::vector<pollfd> polled;
    polled.reserve(sockets.size());
    for (const qintptr socket : sockets)
        polled.push_back({handle(socket), POLLIN, 0});
    ready.assign(sockets.size(), 0);
    if (::poll(polled.data(), polled.size(), timeoutMs) <= 0)
        return;
    for (size_t i = 0; i < polled.size(); ++i)
        ready[i] = (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void NativeSocket::close(qintptr socket) {
    ::close(handle(socket));
}

void NativeSocket::abort(qintptr socket) {
    // Lingering for no time makes the close a reset.
    const linger noLinger{1, 0};
    ::setsockopt(handle(socket), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    ::close(handle(socket));
}

#include "StreamSocketDevice.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
bool peerIsGone(int error) {
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN ||
           error == WSAENOTCONN;
}
#else
bool peerIsGone(int error) {
    return error == EPIPE || error == ECONNRESET || error == ECONNABORTED || error == ENOTCONN ||
           error == ESHUTDOWN;
}
#endif

} // namespace

StreamSocketDevice::StreamSocketDevice(qintptr descriptor)
    : fd(descriptor), open(descriptor != invalidDescriptor) {
    if (!open)
        return;
    // Each line is one small write at its due time; send it then rather than batching it.
    int one = 1;
    ::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY,
                 reinterpret_cast<const char*>(&one), sizeof one);
#ifdef Q_OS_WIN
    u_long nonblocking = 1;
    ::ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &nonblocking);
#endif
}

StreamSocketDevice::~StreamSocketDevice() {
    close();
}

quint16 StreamSocketDevice::peerPort() const {
    if (peerport != 0 || !isValid())
        return peerport;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    if (addr.ss_family == AF_INET)
        peerport = ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
    else if (addr.ss_family == AF_INET6)
        peerport = ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
    return peerport;
}

qint64 StreamSocketDevice::writeBlock(const char* data, qint64 len) {
    if (!open)
        return 0;
#ifdef Q_OS_WIN
    const int sent = ::send(static_cast<SOCKET>(fd), data, static_cast<int>(len), 0);
    if (sent >= 0)
        return sent;
    const int error = ::WSAGetLastError();
#else
    // The accepted descriptor may be in blocking mode: make this one attempt non-blocking
    // regardless, and report a dead peer as an error instead of a signal.
    ssize_t sent;
    do
        sent = ::send(static_cast<int>(fd), data, static_cast<size_t>(len),
                      MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent >= 0)
        return sent;
    const int error = errno;
#endif
    if (peerIsGone(error))
        close();
    return 0;
}

void StreamSocketDevice::close() {
    if (fd == invalidDescriptor)
        return;
#ifdef Q_OS_WIN
    ::closesocket(static_cast<SOCKET>(fd));
#else
    ::close(static_cast<int>(fd));
#endif
    fd = invalidDescriptor;
    open = false;
}

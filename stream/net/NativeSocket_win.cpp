#include "NativeSocket.h"

#include "NativeSocketApi.h"

#include <QSocketNotifier>

#include <algorithm>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

using NativeSocketApi::handle;

bool peerIsGone(int error) {
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN ||
           error == WSAENOTCONN;
}

} // namespace

NativeSocket::Accept NativeSocket::accept(qintptr listener, qintptr& accepted) {
    const SOCKET s = ::accept(handle(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        switch (::WSAGetLastError()) {
        case WSAEWOULDBLOCK:
        case WSAEINTR:
        case WSAEINPROGRESS:
            return Accept::NoneWaiting;
        case WSAECONNRESET:
        case WSAECONNABORTED:
            return Accept::Dropped;
        default: // WSAEMFILE, WSAENOBUFS, or a listener that is broken
            return Accept::Exhausted;
        }
    }
    // A connection accepted from a listener that the event loop watches inherits that
    // registration; the toolkit undoes it by watching the new socket once, and so do we.
    {
        QSocketNotifier inherited(static_cast<qintptr>(s), QSocketNotifier::Read);
        inherited.setEnabled(true);
        inherited.setEnabled(false);
    }
    accepted = static_cast<qintptr>(s);
    return Accept::Accepted;
}

void NativeSocket::prepareForStream(qintptr socket) {
    BOOL one = TRUE;
    ::setsockopt(handle(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                 sizeof one);
    u_long nonblocking = 1;
    ::ioctlsocket(handle(socket), FIONBIO, &nonblocking);
}

qint64 NativeSocket::send(qintptr socket, const char* data, qint64 len, bool& peerGone) {
    const int sent = ::send(handle(socket), data, static_cast<int>(len), 0);
    peerGone = sent == SOCKET_ERROR && peerIsGone(::WSAGetLastError());
    return sent == SOCKET_ERROR ? -1 : sent;
}

qint64 NativeSocket::receive(qintptr socket, char* data, qint64 len, bool& peerEnded) {
    // The socket is in non-blocking mode (prepareForStream), so this never waits.
    const int n = ::recv(handle(socket), data, static_cast<int>(len), 0);
    if (n >= 0) {
        peerEnded = n == 0;
        return n;
    }
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

qint64 NativeSocket::discardReceived(qintptr socket, qint64 maxBytes, bool& peerEnded) {
    // The socket is in non-blocking mode (prepareForStream), so a recv with nothing there fails
    // at once.
    char buffer[16384];
    qint64 dropped = 0;
    while (dropped < maxBytes) {
        const int want = static_cast<int>(std::min<qint64>(sizeof buffer, maxBytes - dropped));
        const int n = ::recv(handle(socket), buffer, want, 0);
        if (n > 0) {
            dropped += n;
            continue;
        }
        peerEnded = n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK;
        break;
    }
    return dropped;
}

void NativeSocket::shutdownSending(qintptr socket) {
    ::shutdown(handle(socket), SD_SEND);
}

qint64 NativeSocket::unacknowledged(qintptr) {
    // Winsock has no count of what is written but still waits to be sent or acknowledged, so it
    // cannot tell that everything has left: the caller goes by the peer's end and its bound.
    return -1;
}

void NativeSocket::waitReady(qintptr socket, bool readable, bool writable, int timeoutMs) {
    WSAPOLLFD p{handle(socket),
                static_cast<SHORT>((readable ? POLLRDNORM : 0) | (writable ? POLLWRNORM : 0)), 0};
    ::WSAPoll(&p, 1, timeoutMs);
}

void NativeSocket::pollReadable(const std::vector<qintptr>& sockets, std::vector<char>& ready,
                                int timeoutMs) {
    ready.assign(sockets.size(), 0);
    if (sockets.empty()) {
        ::Sleep(DWORD(timeoutMs));
        return;
    }
    std::vector<WSAPOLLFD> polled;
    polled.reserve(sockets.size());
    for (const qintptr socket : sockets)
        polled.push_back({handle(socket), POLLRDNORM, 0});
    if (::WSAPoll(polled.data(), ULONG(polled.size()), timeoutMs) <= 0)
        return;
    for (size_t i = 0; i < polled.size(); ++i)
        ready[i] = (polled[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
}

void NativeSocket::close(qintptr socket) {
    ::closesocket(handle(socket));
}

void NativeSocket::abort(qintptr socket) {
    // Lingering for no time makes the close a reset.
    const linger noLinger{1, 0};
    ::setsockopt(handle(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&noLinger),
                 sizeof noLinger);
    ::closesocket(handle(socket));
}

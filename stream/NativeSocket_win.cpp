#include "NativeSocket.h"

#include "NativeSocketApi.h"

#include <QSocketNotifier>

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

void NativeSocket::shutdownSending(qintptr socket) {
    ::shutdown(handle(socket), SD_SEND);
}

void NativeSocket::discardReceived(qintptr socket) {
    char buffer[16384];
    // Bounded: a client that floods without end must not hold the close up. The socket is in
    // non-blocking mode (prepareForStream), so a recv with nothing there fails at once.
    for (int i = 0; i < 64; ++i)
        if (::recv(handle(socket), buffer, sizeof buffer, 0) <= 0)
            return;
}

void NativeSocket::close(qintptr socket) {
    ::closesocket(handle(socket));
}

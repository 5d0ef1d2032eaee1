/*
 * Asks the system who is at the other end of a connection and sets the size of its buffers. Each
 * call stands alone and keeps no state, turning the descriptor into the platform's handle as it
 * goes. A failed peer lookup comes back as port 0 or empty text.
 */
#include "NativeSocket.h"

#include "NativeSocketApi.h"

#include <algorithm>

quint16 NativeSocket::peerPort(qintptr socket) {
    // Room for either address family; `ss_family` says afterwards which one was filled in.
    sockaddr_storage addr{};
    NativeSocketApi::AddressLength len = sizeof addr;
    if (::getpeername(NativeSocketApi::handle(socket), reinterpret_cast<sockaddr*>(&addr), &len) !=
        0)
        return 0;
    // Ports arrive in network byte order: 4242 is the bytes 10 92 (hex), which a little-endian
    // machine would read as 37392 without ntohs().
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
    return 0;
}

void NativeSocket::limitBuffers(qintptr socket, int bytes) {
    const auto value = reinterpret_cast<const char*>(&bytes);
    ::setsockopt(NativeSocketApi::handle(socket), SOL_SOCKET, SO_RCVBUF, value, sizeof bytes);
    ::setsockopt(NativeSocketApi::handle(socket), SOL_SOCKET, SO_SNDBUF, value, sizeof bytes);
}

QByteArray NativeSocket::peerAddress(qintptr socket) {
    sockaddr_storage addr{};
    NativeSocketApi::AddressLength len = sizeof addr;
    if (::getpeername(NativeSocketApi::handle(socket), reinterpret_cast<sockaddr*>(&addr), &len) !=
        0)
        return {};
    // Zeroed, so that a family other than these two yields empty text.
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (addr.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
        const unsigned char* b = in6->sin6_addr.s6_addr;
        // An IPv4 client of a socket that takes both families comes as ::ffff:a.b.c.d.
        const bool mapped = std::all_of(b, b + 10, [](unsigned char c) { return c == 0; }) &&
                            b[10] == 0xff && b[11] == 0xff;
        if (mapped)
            ::inet_ntop(AF_INET, b + 12, text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    return QByteArray(text);
}

void NativeSocket::limitSendBuffer(qintptr socket, int bytes) {
    ::setsockopt(NativeSocketApi::handle(socket), SOL_SOCKET, SO_SNDBUF,
                 reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

#include "NativeSocket.h"

#include "NativeSocketApi.h"

quint16 NativeSocket::peerPort(qintptr socket) {
    sockaddr_storage addr{};
    NativeSocketApi::AddressLength len = sizeof addr;
    if (::getpeername(NativeSocketApi::handle(socket), reinterpret_cast<sockaddr*>(&addr), &len) !=
        0)
        return 0;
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

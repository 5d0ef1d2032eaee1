#pragma once

#include <QtGlobal>

#if defined(Q_OS_WIN)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

// The system's socket types, one name each, for NativeSocket's own files: the shared one and the
// platform siblings. Nothing else includes the system's socket headers.
namespace NativeSocketApi {

#if defined(Q_OS_WIN)
using Handle = SOCKET;
using AddressLength = int;
#else
using Handle = int;
using AddressLength = socklen_t;
#endif

// The descriptor as the toolkit carries it, as the platform's handle.
inline Handle handle(qintptr socket) {
    return static_cast<Handle>(socket);
}

} // namespace NativeSocketApi

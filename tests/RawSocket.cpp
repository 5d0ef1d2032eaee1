/*
 * Puts Winsock and POSIX sockets behind one descriptor value, which native() and wrap() translate
 * so that -1 means "no socket" on both. Ownership leaves an object only through release(), which
 * moves, close() and reset() all go through. Reading is layered: readLines() repeats
 * readAvailable(), which waits once and then drains with receive(). readToEnd() calls
 * waitReadable() and receive() itself, because it needs the difference between 0 and -1 that
 * readAvailable() drops.
 */
#include "RawSocket.h"

#include <QElapsedTimer>

#include <utility>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
using Native = SOCKET;
using Length = int;

Native native(qintptr fd) {
    return fd == RawSocket::invalid ? INVALID_SOCKET : static_cast<SOCKET>(fd);
}

qintptr wrap(Native s) {
    return s == INVALID_SOCKET ? RawSocket::invalid : static_cast<qintptr>(s);
}

// Winsock needs starting once per process; Qt does it only for its own sockets.
void ensureStarted() {
    // A function-local static is initialised once even if several threads create their first
    // socket together.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    Q_UNUSED(started);
}

Native newSocket(bool nonblocking) {
    ensureStarted();
    const Native s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET && nonblocking) {
        u_long on = 1;
        ::ioctlsocket(s, FIONBIO, &on);
    }
    return s;
}

void closeNative(Native s) {
    ::closesocket(s);
}
#else
using Native = int;
using Length = socklen_t;

Native native(qintptr fd) {
    return static_cast<int>(fd);
}

qintptr wrap(Native s) {
    return s < 0 ? RawSocket::invalid : s;
}

Native newSocket(bool nonblocking) {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
}

void closeNative(Native s) {
    ::close(s);
}
#endif

sockaddr_in loopback(quint16 port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

} // namespace

RawSocket::RawSocket(RawSocket&& other) noexcept : fd(other.release()) {}

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept {
    // Without this test, assigning an object to itself would close its own socket and leave it
    // invalid.
    if (this != &other) {
        close();
        fd = other.release();
    }
    return *this;
}

RawSocket::~RawSocket() {
    close();
}

RawSocket RawSocket::listenLoopback() {
    RawSocket s(wrap(newSocket(false)));
    sockaddr_in addr = loopback(0);
    // bind() and listen() return 0 on success, so a nonzero result from either closes the socket,
    // and the caller gets an invalid object.
    if (!s.isValid() || ::bind(native(s.fd), reinterpret_cast<sockaddr*>(&addr), sizeof addr) ||
        ::listen(native(s.fd), 1))
        s.close();
    return s;
}

RawSocket RawSocket::connectLoopback(quint16 port, int rcvbuf, bool nonblocking) {
    RawSocket s(wrap(newSocket(nonblocking)));
    if (!s.isValid())
        return s;
    // Set before connect(), because the TCP window scale is agreed in the handshake.
    if (rcvbuf > 0)
        s.setReceiveBuffer(rcvbuf);
    const sockaddr_in addr = loopback(port);
    const bool done =
        ::connect(native(s.fd), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    // A non-blocking connect usually returns an error while the handshake is still under way, so
    // its socket is kept. For such a socket isValid() does not yet mean connected.
    if (!done && !nonblocking)
        s.close();
    return s;
}

qintptr RawSocket::release() {
    // The object is emptied before the descriptor is closed or handed on, so a second close() or
    // the destructor finds `invalid` and does nothing.
    return std::exchange(fd, invalid);
}

RawSocket RawSocket::accept() const {
#ifdef Q_OS_WIN
    return RawSocket(wrap(::accept(native(fd), nullptr, nullptr)));
#else
    return RawSocket(wrap(::accept4(native(fd), nullptr, nullptr, SOCK_CLOEXEC)));
#endif
}

quint16 RawSocket::localPort() const {
    sockaddr_in addr{};
    Length len = sizeof addr;
    if (::getsockname(native(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

void RawSocket::setSendBuffer(int bytes) const {
    ::setsockopt(native(fd), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
                 sizeof bytes);
}

void RawSocket::setReceiveBuffer(int bytes) const {
    ::setsockopt(native(fd), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                 sizeof bytes);
}

bool RawSocket::waitReadable(int timeoutMs) const {
#ifdef Q_OS_WIN
    WSAPOLLFD p{native(fd), POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, timeoutMs) > 0;
#else
    pollfd p{native(fd), POLLIN, 0};
    // poll() also reports errors and hang-ups, though only POLLIN is asked for; this is how
    // readToEnd() notices a reset.
    return ::poll(&p, 1, timeoutMs) > 0;
#endif
}

qint64 RawSocket::receive(char* data, qint64 max) const {
#ifdef Q_OS_WIN
    // A non-blocking attempt: ask how much is queued first, so that a blocking socket never
    // waits here. Zero queued and readable means the end of the stream (or an error).
    u_long queued = 0;
    if (::ioctlsocket(native(fd), FIONREAD, &queued) != 0)
        return -1;
    if (queued == 0) {
        if (!waitReadable(0))
            return -1;
        // One byte is enough to tell the end of the stream (0) from an error; a byte that arrived
        // since the count was taken is returned as data.
        const int n = ::recv(native(fd), data, 1, 0);
        return n >= 0 ? n : -1;
    }
    const int n = ::recv(native(fd), data, static_cast<int>(qMin<qint64>(max, queued)), 0);
    return n >= 0 ? n : -1;
#else
    // An empty queue and a real error both give -1. A caller that must tell them apart waits for
    // readability first, as readToEnd() does.
    const ssize_t n = ::recv(native(fd), data, static_cast<size_t>(max), MSG_DONTWAIT);
    return n >= 0 ? n : -1;
#endif
}

qint64 RawSocket::send(const char* data, qint64 len) const {
#ifdef Q_OS_WIN
    // Winsock has no per-call "don't wait" flag: the socket is switched to non-blocking mode.
    u_long on = 1;
    ::ioctlsocket(native(fd), FIONBIO, &on);
    const int n = ::send(native(fd), data, static_cast<int>(len), 0);
#else
    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
    // SIGPIPE, which would by default end the process. The result can be less than `len` when the
    // send buffer is nearly full; the rest is left to the caller.
    const ssize_t n =
        ::send(native(fd), data, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL);
#endif
    return n > 0 ? n : -1;
}

QByteArray RawSocket::readAvailable(int timeoutMs) const {
    QByteArray out;
    if (!waitReadable(timeoutMs))
        return out;
    char buf[65536];
    for (;;) {
        const qint64 n = receive(buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

QByteArray RawSocket::readLines(int lines, int timeoutMs) const {
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // Waits in slices of 50 ms so that the deadline is looked at in between. Nothing read is cut
    // off: asked for 2 lines when 3 and a half are queued, it returns them all.
    while (got.count('\n') < lines && t.elapsed() < timeoutMs)
        got += readAvailable(50);
    return got;
}

RawSocket::Ending RawSocket::readToEnd(int timeoutMs) const {
    Ending e;
    QElapsedTimer t;
    t.start();
    char buf[4096];
    while (!e.ended && t.elapsed() < timeoutMs) {
        // A quiet slice is not an ending: the loop goes back to check the deadline, and `ended`
        // stays false if that passes.
        if (!waitReadable(50))
            continue;
        const qint64 n = receive(buf, sizeof buf);
        if (n > 0) {
            e.received.append(buf, n);
            continue;
        }
        e.ended = true;
        e.reset = n < 0; // readable, yet nothing to read: an error
    }
    return e;
}

void RawSocket::shutdownSending() const {
#ifdef Q_OS_WIN
    ::shutdown(native(fd), SD_SEND);
#else
    ::shutdown(native(fd), SHUT_WR);
#endif
}

void RawSocket::reset() {
    if (!isValid())
        return;
    // Lingering for zero seconds makes the close drop unsent data and send a reset, so the option
    // has to be set before close().
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    ::setsockopt(native(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    close();
}

void RawSocket::close() {
    closeDescriptor(release());
}

void RawSocket::closeDescriptor(qintptr descriptor) {
    if (descriptor != invalid)
        closeNative(native(descriptor));
}

#pragma once

#include <QByteArray>
#include <QtGlobal>

// One TCP socket descriptor of the platform's own (a POSIX descriptor or a Winsock SOCKET),
// owned and closed by this object. The tests drive streams through raw descriptors because the
// program hands raw descriptors to its client threads; this keeps the platform calls in one
// place.
class RawSocket {
public:
    RawSocket() = default;
    explicit RawSocket(qintptr descriptor) : fd(descriptor) {}
    RawSocket(RawSocket&& other) noexcept;
    RawSocket& operator=(RawSocket&& other) noexcept;
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    ~RawSocket();

    // A listener on 127.0.0.1 with a port of the system's choosing.
    static RawSocket listenLoopback();
    // A connection to 127.0.0.1:`port`. With `rcvbuf` > 0 the receive buffer is made that
    // small first. A non-blocking connect returns at once; otherwise it waits for the
    // handshake. Invalid if the connection was refused.
    static RawSocket connectLoopback(quint16 port, int rcvbuf = 0, bool nonblocking = false);

    bool isValid() const { return fd != invalid; }
    qintptr descriptor() const { return fd; }
    // Gives the descriptor away; this object no longer closes it.
    qintptr release();

    RawSocket accept() const;
    quint16 localPort() const;
    void setSendBuffer(int bytes) const;
    void setReceiveBuffer(int bytes) const;

    // Waits up to `timeoutMs` until something can be read (data, end of stream or an error).
    bool waitReadable(int timeoutMs) const;
    // One attempt that never waits: bytes read, 0 at end of stream, -1 when nothing is there
    // or on an error.
    qint64 receive(char* data, qint64 max) const;
    // One attempt that never waits: bytes taken, -1 when none were.
    qint64 send(const char* data, qint64 len) const;
    // Reads what is there without waiting (or waits up to `timeoutMs` for the first byte);
    // empty at end of stream or when nothing came.
    QByteArray readAvailable(int timeoutMs = 0) const;
    // Reads until `lines` whole lines have come or `timeoutMs` has passed.
    QByteArray readLines(int lines, int timeoutMs) const;
    // How a connection ended, read to its end: what came, and whether the end was a reset.
    struct Ending {
        QByteArray received;
        bool reset = false;
        bool ended = false; // false: still open after `timeoutMs`
    };
    Ending readToEnd(int timeoutMs) const;

    // Ends the sending side: the peer reads the end of the stream, and this side still reads.
    void shutdownSending() const;

    // Closes with a reset instead of an orderly close.
    void reset();
    void close();

    // Closes a descriptor owned by nobody else.
    static void closeDescriptor(qintptr descriptor);

    static constexpr qintptr invalid = -1;

private:
    qintptr fd = invalid;
};

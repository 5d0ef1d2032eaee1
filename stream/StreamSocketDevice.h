#pragma once

#include "NativeSocket.h"

#include <QtGlobal>

// A minimal stream socket on an accepted descriptor, owned by one client thread.
// Writes are single non-blocking attempts; a write that finds the connection reset or aborted
// by the peer closes the device. Nothing is ever read: what the client sent is only dropped
// when the device closes.
class StreamSocketDevice {
public:
    // Takes ownership of `descriptor`; it is closed by close() or the destructor.
    explicit StreamSocketDevice(qintptr descriptor);
    virtual ~StreamSocketDevice();
    StreamSocketDevice(const StreamSocketDevice&) = delete;
    StreamSocketDevice& operator=(const StreamSocketDevice&) = delete;

    // Both turn false once the device has closed itself.
    bool isOpen() const { return open; }
    bool isValid() const { return fd != invalidDescriptor; }

    // The peer's TCP port, or 0 while it cannot be determined. Asked of the system until it is
    // known, then kept: a connection's peer never changes.
    quint16 peerPort() const;

    // One send attempt that never waits. Returns the bytes taken (0 when the connection cannot
    // take data now, or on an error). Never raises SIGPIPE.
    virtual qint64 writeBlock(const char* data, qint64 len);

    // Ends the connection in order: what the client sent is dropped first, so the close is not a
    // reset.
    void close();

    static constexpr qintptr invalidDescriptor = NativeSocket::invalid;

private:
    qintptr fd;
    bool open;
    mutable quint16 peerport = 0;
};

#pragma once

#include "NativeSocket.h"

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <memory>

class PeerWatch;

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
    qintptr descriptor() const { return fd; }
    // Called just before the descriptor is closed, however that comes about: whoever watches
    // it must let it go before the system may hand its number to another connection.
    void setBeforeClose(std::function<void()> call) { beforeClose = std::move(call); }
    // Has `watch` call `gone` when the peer ends the connection or resets it, until this device
    // closes it.
    void watchPeer(PeerWatch& watch, std::function<void()> gone);

    // The peer's TCP port, or 0 while it cannot be determined. Asked of the system until it is
    // known, then kept: a connection's peer never changes.
    quint16 peerPort() const;

    // One send attempt that never waits. Returns the bytes taken (0 when the connection cannot
    // take data now, or on an error). Never raises SIGPIPE.
    virtual qint64 writeBlock(const char* data, qint64 len);
    // Waits up to `timeoutMs` until the connection can take data (or has failed).
    void waitWritable(int timeoutMs) const;
    // Keeps the system's send buffer at about `bytes` (NativeSocket::limitSendBuffer).
    void limitSendBuffer(int bytes);

    // Ends the connection at once: what the client sent is dropped first, so the close is not a
    // reset.
    void close();

    // Ends the connection in order, also for a client that is still sending: first the rest of
    // a line begun (`unfinished`), then the end of the stream; then the device waits until the
    // client has closed its side or everything written has reached it, and closes. Throughout,
    // what the client sends is read and dropped, so that a client blocked sending to us goes on
    // reading, and the close is not a reset. Bounded: at most closeTimeMs and closeDrainBytes
    // read. True when `unfinished` went out whole.
    bool closeInOrder(const QByteArray& unfinished);
    // closeInOrder() in its two steps: up to the end of the stream sent, then the rest. The
    // bounds span both.
    bool endSending(const QByteArray& unfinished);
    void closeWhenClientDone();
    // Ends the connection with a reset (RST): first what was written before, `unfinished`
    // included, is given the same bounds to reach the client, so that the reset takes the
    // place of what would have come next and destroys nothing sent before it. True when
    // `unfinished` went out whole.
    bool resetAfter(const QByteArray& unfinished);

    static constexpr qintptr invalidDescriptor = NativeSocket::invalid;
    // The bounds of an orderly close, per connection; connections end in parallel.
    static constexpr int closeTimeMs = 2000;
    static constexpr qint64 closeDrainBytes = 1 << 20;

private:
    class CloseBudget;
    // The steps of closeInOrder(): writes `data` whole if the client lets it within the budget;
    // then, the end sent, waits until the client has ended its side or has everything.
    bool writeWithin(CloseBudget& budget, const QByteArray& data);
    void awaitClientWithin(CloseBudget& budget);
    void awaitSentWithin(CloseBudget& budget);
    void closeDescriptor();

    qintptr fd;
    bool open;
    mutable quint16 peerport = 0;
    std::unique_ptr<CloseBudget> closing; // from endSending() on
    std::function<void()> beforeClose;
};

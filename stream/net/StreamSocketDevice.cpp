#include "StreamSocketDevice.h"

#include "NativeSocket.h"
#include "PeerWatch.h"

#include <algorithm>
#include <chrono>
#include <thread>

StreamSocketDevice::StreamSocketDevice(qintptr descriptor)
    : fd(descriptor), open(descriptor != invalidDescriptor) {
    if (open)
        NativeSocket::prepareForStream(fd);
}

StreamSocketDevice::~StreamSocketDevice() {
    close();
}

void StreamSocketDevice::limitSendBuffer(int bytes) {
    if (isValid())
        NativeSocket::limitSendBuffer(fd, bytes);
}

quint16 StreamSocketDevice::peerPort() const {
    if (peerport == 0 && isValid())
        peerport = NativeSocket::peerPort(fd);
    return peerport;
}

qint64 StreamSocketDevice::writeBlock(const char* data, qint64 len) {
    if (!open)
        return 0;
    bool peerGone = false;
    const qint64 sent = NativeSocket::send(fd, data, len, peerGone);
    if (sent >= 0)
        return sent;
    if (peerGone)
        close();
    return 0;
}

void StreamSocketDevice::waitWritable(int timeoutMs) const {
    if (open)
        NativeSocket::waitReady(fd, false, true, timeoutMs);
}

void StreamSocketDevice::close() {
    if (fd == invalidDescriptor)
        return;
    // What the client sent is never read; left unread, it would turn the close into a reset,
    // which may also destroy lines the client has not read yet.
    bool peerEnded = false;
    NativeSocket::discardReceived(fd, closeDrainBytes, peerEnded);
    closeDescriptor();
}

void StreamSocketDevice::closeDescriptor() {
    if (beforeClose)
        beforeClose();
    NativeSocket::close(fd);
    fd = invalidDescriptor;
    open = false;
}

// What an orderly close may still spend: time, and bytes read from the client and dropped.
class StreamSocketDevice::CloseBudget {
public:
    int msLeft() const {
        using namespace std::chrono;
        return static_cast<int>(std::max<qint64>(
            0, duration_cast<milliseconds>(deadline - steady_clock::now()).count()));
    }
    // Reads and drops what the client has sent, within the bytes left.
    void drain(qintptr fd) {
        if (!peerEnded && drainLeft > 0)
            drainLeft -= NativeSocket::discardReceived(fd, drainLeft, peerEnded);
    }
    // Waits until the client sends something (while that is still read) or, with `writable`,
    // there is room to write; when neither can come, only the time goes by.
    void waitForClient(qintptr fd, bool writable, int timeoutMs) const {
        const bool readable = !peerEnded && drainLeft > 0;
        if (readable || writable)
            NativeSocket::waitReady(fd, readable, writable, timeoutMs);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    }
    bool clientEnded() const { return peerEnded; }
    void giveUp() { gaveup = true; }
    bool gaveUp() const { return gaveup; }

private:
    bool gaveup = false;
    const std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(closeTimeMs);
    qint64 drainLeft = closeDrainBytes;
    bool peerEnded = false;
};

bool StreamSocketDevice::closeInOrder(const QByteArray& unfinished) {
    const bool whole = endSending(unfinished);
    closeWhenClientDone();
    return whole;
}

bool StreamSocketDevice::endSending(const QByteArray& unfinished) {
    closing = std::make_unique<CloseBudget>();
    const bool whole = writeWithin(*closing, unfinished);
    if (whole && open)
        NativeSocket::shutdownSending(fd);
    else
        closing->giveUp(); // no end of the stream was sent: nothing to wait for
    return whole;
}

void StreamSocketDevice::closeWhenClientDone() {
    if (!closing)
        closing = std::make_unique<CloseBudget>();
    if (open && !closing->gaveUp())
        awaitClientWithin(*closing);
    if (open) {
        closing->drain(fd);
        closeDescriptor();
    }
}

bool StreamSocketDevice::resetAfter(const QByteArray& unfinished) {
    CloseBudget budget;
    const bool whole = writeWithin(budget, unfinished);
    awaitSentWithin(budget);
    if (open) {
        if (beforeClose)
            beforeClose();
        NativeSocket::abort(fd);
        fd = invalidDescriptor;
        open = false;
    }
    return whole;
}

bool StreamSocketDevice::writeWithin(CloseBudget& budget, const QByteArray& data) {
    if (data.isEmpty())
        return true;
    qint64 sent = 0;
    while (open) {
        budget.drain(fd); // a client blocked sending to us reads again once we read
        sent += writeBlock(data.constData() + sent, data.size() - sent);
        if (sent == data.size() || !open || budget.msLeft() == 0)
            break;
        budget.waitForClient(fd, true, budget.msLeft());
    }
    return sent == data.size();
}

void StreamSocketDevice::awaitClientWithin(CloseBudget& budget) {
    // How much of ours has left cannot be waited for, only asked: every few ms.
    constexpr int askEveryMs = 10;
    while (open) {
        budget.drain(fd);
        const qint64 unacknowledged = NativeSocket::unacknowledged(fd);
        if (budget.clientEnded() || unacknowledged == 0 || budget.msLeft() == 0)
            return;
        budget.waitForClient(fd, false,
                             unacknowledged < 0 ? budget.msLeft()
                                                : std::min(budget.msLeft(), askEveryMs));
    }
}

void StreamSocketDevice::awaitSentWithin(CloseBudget& budget) {
    // Where the system cannot tell (Windows), the reset follows at once.
    constexpr int askEveryMs = 2;
    while (open && NativeSocket::unacknowledged(fd) > 0 && budget.msLeft() > 0) {
        budget.drain(fd);
        budget.waitForClient(fd, false, std::min(budget.msLeft(), askEveryMs));
    }
}

void StreamSocketDevice::watchPeer(PeerWatch& watch, std::function<void()> gone) {
    if (!isValid())
        return;
    const qintptr watched = descriptor();
    watch.add(watched, std::move(gone));
    setBeforeClose([&watch, watched] { watch.remove(watched); });
}

#include "Outbox.h"

#include "StreamSocketDevice.h"
#include "SystemStreamClock.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// How long one wait for the connection lasts before a stop is looked at again.
constexpr int writableWaitMs = 50;

// The line feeds in [data, data + length), found a line at a time, not a byte.
quint64 lineFeeds(const char* data, qint64 length) {
    quint64 feeds = 0;
    const char* const end = data + length;
    for (const char* at = data; (at = static_cast<const char*>(std::memchr(at, '\n', end - at)));
         ++at)
        ++feeds;
    return feeds;
}

} // namespace

Outbox::Outbox(StreamSocketDevice& device, Policy policy, std::function<bool()> stopped)
    : device(device), deliveryPolicy(policy), stopped(std::move(stopped)) {}

void Outbox::put(const QByteArray& line) {
    if (deliveryPolicy == Policy::WaitForReader) {
        waiting += line;
        waitingLines += lineFeeds(line.constData(), line.size());
        return;
    }
    // Whole lines only: while the rest of a line begun still waits, this one is dropped whole;
    // the stream drew and counted it all the same, so the gap shows.
    if (!waiting.isEmpty()) {
        countDropped();
        return;
    }
    const qint64 taken = writeOnce(line.constData(), line.size());
    if (taken > 0 && taken < line.size())
        setWaiting(line.mid(taken)); // at most one line waits: only when none did
    else if (taken == 0 && !line.isEmpty())
        countDropped();
}

void Outbox::putInPieces(const QByteArray& line, int pieceBytes, int gapUs) {
    const bool waitForReader = deliveryPolicy == Policy::WaitForReader;
    if (waitForReader) {
        setWaiting(writeWhole(waiting)); // what waits goes first
        if (!waiting.isEmpty())
            return;
    } else if (!waiting.isEmpty()) {
        countDropped(); // dropped whole while a line begun waits, as any line is
        return;
    }
    // Every piece is followed by the gap, the last one too, so that no read of the client's
    // joins it to what comes next.
    for (qsizetype at = 0; at < line.size(); at += pieceBytes) {
        const QByteArray piece = line.mid(at, pieceBytes);
        QByteArray rest;
        if (waitForReader) {
            rest = writeWhole(piece);
        } else {
            const qint64 taken = writeOnce(piece.constData(), piece.size());
            // Whole lines only: a line begun is finished later, one not begun is dropped.
            if (taken < piece.size() && (taken > 0 || at > 0)) {
                rest = piece.mid(taken);
            } else if (taken < piece.size()) {
                countDropped();
                return;
            }
        }
        if (!rest.isEmpty()) {
            setWaiting(rest + line.mid(at + pieceBytes));
            return;
        }
        sleepRealUs(gapUs);
    }
}

void Outbox::flush() {
    if (waiting.isEmpty())
        return;
    if (!device.isOpen()) {
        setWaiting({}); // the connection is gone: nobody will read it
        return;
    }
    const qint64 taken = device.writeBlock(waiting.constData(), waiting.size());
    if (taken <= 0)
        return;
    const quint64 takenLines =
        taken == waiting.size() ? waitingLines : lineFeeds(waiting.constData(), taken);
    bytes.fetch_add(quint64(taken), std::memory_order_relaxed);
    lines.fetch_add(takenLines, std::memory_order_relaxed);
    waitingLines -= takenLines;
    waiting.remove(0, taken);
}

void Outbox::waitForRoom(int ms) const {
    device.waitWritable(std::min(ms, writableWaitMs));
}

void Outbox::endSending() {
    const QByteArray rest = std::exchange(waiting, {});
    waitingLines = 0;
    if (device.endSending(rest))
        counted(rest.constData(), rest.size());
}

void Outbox::closeWhenClientDone() {
    device.closeWhenClientDone();
}

void Outbox::endWithReset() {
    // In place of what comes next: what was written before still reaches the client.
    const QByteArray rest = std::exchange(waiting, {});
    waitingLines = 0;
    if (device.resetAfter(rest))
        counted(rest.constData(), rest.size());
}

QByteArray Outbox::writeWhole(const QByteArray& data) {
    qint64 sent = 0;
    while (sent < data.size() && device.isOpen() && !stopped()) {
        sent += writeOnce(data.constData() + sent, data.size() - sent);
        if (sent < data.size())
            device.waitWritable(writableWaitMs);
    }
    return data.mid(sent);
}

qint64 Outbox::writeOnce(const char* data, qint64 length) {
    const qint64 taken = device.writeBlock(data, length);
    counted(data, taken);
    return taken;
}

void Outbox::counted(const char* data, qint64 taken) {
    if (taken <= 0)
        return;
    bytes.fetch_add(quint64(taken), std::memory_order_relaxed);
    // Each line feed taken ends a line delivered whole.
    lines.fetch_add(lineFeeds(data, taken), std::memory_order_relaxed);
}

void Outbox::setWaiting(QByteArray rest) {
    waiting = std::move(rest);
    waitingLines = lineFeeds(waiting.constData(), waiting.size());
}

void Outbox::sleepRealUs(int us) const {
    constexpr int stepUs = 10000;
    for (int left = us; left > 0 && !stopped(); left -= stepUs)
        SystemStreamClock::shared().sleepAtLeastUs(std::min(left, stepUs));
}

#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <functional>

class StreamSocketDevice;

// What a stream writes to its connection, with one of two delivery policies:
// - DropWhileBehind (the real clock): the connection gets whole lines only, as they come. A line
//   the connection takes only in part is finished first, as soon as it takes more; lines that
//   come meanwhile are dropped whole and counted, so a slow reader never holds the stream up and
//   at most the rest of one line waits.
// - WaitForReader (the virtual clock, where time moves only when told): every line is kept, and
//   lines that come together go out together, up to batchBytes; a slow reader holds up its own
//   stream only.
// Counts what the connection took, for any thread to read.
class Outbox {
public:
    enum class Policy { DropWhileBehind, WaitForReader };

    // Lines that come together go out in one write up to this size (WaitForReader). Over
    // loopback, where an advance of the virtual clock goes fastest, one write of 64 KB costs the
    // system less a line than two of 32 KB (bench/README.md).
    static constexpr qsizetype batchBytes = 65536;

    // `stopped` tells when a wait must end early (the stream is asked to stop).
    Outbox(StreamSocketDevice& device, Policy policy, std::function<bool()> stopped);
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    Policy policy() const { return deliveryPolicy; }

    // A whole line for the connection, or what a fault made of it. DropWhileBehind: written now
    // when nothing waits (its rest kept when the connection takes only part), otherwise dropped.
    // WaitForReader: kept behind what waits, until flush().
    void put(const QByteArray& bytes);
    // The same for a line in pieces of `pieceBytes`, each followed by `gapUs` of real time (also
    // on a virtual clock), so that the client's reads return parts of it: what waits goes first.
    void putInPieces(const QByteArray& bytes, int pieceBytes, int gapUs);
    // Hands the connection what waits, as far as it takes it now.
    void flush();
    // WaitForReader: the end of what waits, where a line that goes out with the others may be
    // built in place (as put() would append it); batched() then counts the lines built there.
    QByteArray& batch() { return waiting; }
    void batched(quint64 lines) { waitingLines += lines; }

    bool isEmpty() const { return waiting.isEmpty(); }
    // WaitForReader: the batch is full; nothing more is built until it has gone.
    bool isFull() const { return waiting.size() >= batchBytes; }
    // Waits up to `ms` for room to write.
    void waitForRoom(int ms) const;

    // Ends the connection in order: what waits goes first (within the device's bounds), then
    // the end of the stream; then, once the client is done with it (within the device's
    // bounds), the connection closes.
    void endSending();
    void closeWhenClientDone();
    // Ends it with a reset in place of what would come next; what waits goes first.
    void endWithReset();

    // Any thread: lines the connection has taken whole, bytes it has taken, lines dropped whole
    // for want of room.
    quint64 linesTaken() const { return lines.load(std::memory_order_relaxed); }
    quint64 bytesTaken() const { return bytes.load(std::memory_order_relaxed); }
    quint64 linesDropped() const { return dropped.load(std::memory_order_relaxed); }
    // Counts a line dropped whole elsewhere for want of room (lines held back by a delay).
    void countDropped() { dropped.fetch_add(1, std::memory_order_relaxed); }

private:
    // Writes `data` whole, waiting for the connection as long as it takes (WaitForReader); what
    // is left when the connection ended or a stop came.
    QByteArray writeWhole(const QByteArray& data);
    // One attempt; counts what was taken.
    qint64 writeOnce(const char* data, qint64 length);
    void counted(const char* data, qint64 taken);
    // What waits from now on, its line feeds counted.
    void setWaiting(QByteArray rest);
    // Real time between the pieces of a line, in steps short enough to see a stop.
    void sleepRealUs(int us) const;

    StreamSocketDevice& device;
    const Policy deliveryPolicy;
    const std::function<bool()> stopped;
    // What the connection has not taken yet; it goes before anything else. DropWhileBehind:
    // the rest of one line begun, never more; WaitForReader: the lines due together.
    QByteArray waiting;
    // The line feeds in `waiting`: when the connection takes all of it, as it mostly does, the
    // lines it took are known without looking for them.
    quint64 waitingLines = 0;
    std::atomic<quint64> lines{0};   // written by the stream's thread only
    std::atomic<quint64> bytes{0};   // written by the stream's thread only
    std::atomic<quint64> dropped{0}; // written by the stream's thread only
};

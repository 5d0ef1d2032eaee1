/*
 * Queues held lines first in, first out, with their bytes in one shared buffer and the rest in a
 * record each. Records carry sizes but no offsets, so bytes and records must be added and taken in
 * the same order. `head` marks where the first held line's bytes begin.
 */
#include "DelayedLines.h"

#include <algorithm>
#include <limits>

bool DelayedLines::hold(qint64 leaveMs, const LineDecision::Outcome& out,
                        std::shared_ptr<LineFault> delay) {
    if (heldBytes() + out.bytes.size() > maxBytes)
        return false;
    auto named = std::find(delays.begin(), delays.end(), delay);
    if (named == delays.end()) {
        // A record keeps the index in 16 bits, so indexes 0 to 65535 fit.
        if (delays.size() > std::numeric_limits<quint16>::max())
            return false;
        named = delays.insert(delays.end(), std::move(delay));
    }
    records.push_back({leaveMs, qint32(out.bytes.size()), out.sliceBytes, out.sliceGapUs,
                       quint8(out.ending), quint16(named - delays.begin())});
    bytes += out.bytes;
    return true;
}

LineDecision::Outcome DelayedLines::takeFirst() {
    // Needs at least one held line.
    const Record first = records.front();
    records.pop_front();
    LineDecision::Outcome out{bytes.mid(head, first.size), first.sliceBytes, first.sliceGapUs,
                              LineDecision::Ending(first.ending)};
    head += first.size;
    if (records.empty()) {
        bytes.clear();
        head = 0;
        delays.clear();
    } else if (head > bytes.size() / 2) {
        // Taken from the front: moved down once it is half the buffer, so each byte moves at
        // most about once.
        bytes.remove(0, head);
        head = 0;
    }
    return out;
}

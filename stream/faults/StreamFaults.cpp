/*
 * Takes each line of a stream through its faults: decide() says what acts on it, send() writes the
 * result or holds it back, and releaseDelayed() writes held lines when they are due. A stall keeps
 * the decision stored, and stallHolds() has to let the stall go before decide() hands that
 * decision out. Stall ends are in milliseconds, while release times are compared in microseconds.
 */
#include "StreamFaults.h"

#include <algorithm>
#include <utility>

std::optional<LineDecision> StreamFaults::decide(quint64 line, qint64 nowMs) {
    // Asked and reported once per line: a call repeated during a stall finds the stored decision,
    // so the fault is not counted twice.
    if (!decided) {
        decided = shared.decide(line);
        if (decided->isEmpty())
            return std::exchange(decided, std::nullopt);
        shared.report(*decided);
        if (std::shared_ptr<LineFault> fired = decided->stall()) {
            // The line waits, undrawn; those due meanwhile follow it at once, as after a pause.
            const qint64 ms = fired->settings().ms;
            stallEndsMs = ms > 0 ? nowMs + ms : never;
            stall = std::move(fired);
            shared.setStalled(true);
            return std::nullopt;
        }
    }
    if (stall)
        return std::nullopt;
    // Moves the decision out and empties the slot, so that the next call decides a new line.
    return std::exchange(decided, std::nullopt);
}

bool StreamFaults::stallHolds(const std::function<bool(qint64)>& reached) {
    if (!stall)
        return false;
    // A stall without a length ends at `never`, so in practice only clearing it lets the stream go
    // on.
    if (!stall->isCleared() && !reached(stallEndsMs))
        return true;
    stall.reset();
    shared.setStalled(false);
    return false;
}

std::optional<qint64> StreamFaults::stallEndMs() const {
    if (!stall)
        return std::nullopt;
    return stall->isCleared() ? 0 : stallEndsMs;
}

StreamFaults::Ending StreamFaults::send(const QByteArray& line, const LineDecision& decision,
                                        qint64 dueMs, Outbox& outbox) {
    const LineDecision::Outcome out = decision.apply(line);
    if (const std::optional<qint64> delayMs = decision.delayMs()) {
        // Never before the line before it.
        const qint64 after = held.isEmpty() ? dueMs : held.lastLeaveMs();
        // If the line before leaves at 1050 ms, one due at 1010 with a delay of 20 would leave at
        // 1030; it is raised to 1050 to keep the order.
        if (!held.hold(std::max(dueMs + *delayMs, after), out, decision.delay()))
            outbox.countDropped(); // more than a delay may hold: dropped whole, as when behind
        return out.ending;
    }
    write(out, outbox);
    return out.ending;
}

StreamFaults::Ending StreamFaults::releaseDelayed(qint64 nextLineUs,
                                                  const std::function<bool(qint64)>& reached,
                                                  Outbox& outbox) {
    constexpr qint64 usPerMs = 1000;
    Ending ending = Ending::None;
    while (!held.isEmpty()) {
        const qint64 leaveUs = held.firstLeaveMs() * usPerMs;
        // The loop stops at the first line that must wait, even if a cleared delay holds one
        // behind it. On equal times the held line goes before the line to come.
        if (!held.firstIsCleared() && (leaveUs > nextLineUs || !reached(leaveUs)))
            break;
        const LineDecision::Outcome out = held.takeFirst();
        write(out, outbox);
        if (out.ending != Ending::None)
            ending = out.ending;
    }
    return ending;
}

void StreamFaults::write(const LineDecision::Outcome& out, Outbox& outbox) {
    if (out.ending == Ending::Reset)
        outbox.endWithReset(); // in place of the line: what was written before still arrives
    else if (out.sliceBytes > 0)
        outbox.putInPieces(out.bytes, out.sliceBytes, out.sliceGapUs);
    else
        outbox.put(out.bytes);
}

#include "StreamFaults.h"

#include <utility>

std::optional<LineDecision> StreamFaults::decide(quint64 line, qint64 nowMs) {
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
    return std::exchange(decided, std::nullopt);
}

bool StreamFaults::stallHolds(const std::function<bool(qint64)>& reached) {
    if (!stall)
        return false;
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

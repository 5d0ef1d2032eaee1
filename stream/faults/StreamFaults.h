#pragma once

#include "ConnectionFaults.h"
#include "DelayedLines.h"
#include "LineDecision.h"
#include "LineFault.h"
#include "Outbox.h"

#include <functional>
#include <limits>
#include <memory>
#include <optional>

// The faults' side of one stream's passes: the decision for its next line, made once before the
// line is drawn; the stall that holds the stream; the lines a delay holds back. Its stream's
// thread alone uses it; what the GUI thread shares of the faults is in ConnectionFaults.
class StreamFaults {
public:
    using Ending = LineDecision::Ending;

    static constexpr qint64 never = std::numeric_limits<qint64>::max();

    explicit StreamFaults(ConnectionFaults& shared) : shared(shared) {}

    // True while nothing can act on the next line: no fault may fire, none is in force. Then
    // the line goes out as it is, without a decision (the cost of a stream without faults).
    bool isQuiet() const { return !decided && !stall && !shared.mayAct(); }
    // What the faults do to line `line`, decided once; nothing while a stall that fired on it
    // holds it back (the line waits, undrawn). A stall that fires counts from `nowMs`, the
    // stream's time.
    std::optional<LineDecision> decide(quint64 line, qint64 nowMs);

    // Whether a stall has fired and not yet been let go (stallHolds() tells whether it holds).
    bool hasStall() const { return stall != nullptr; }
    // Whether a stall holds the stream: until it is cleared or `reached` says the stream's time
    // has come to its end (a clock that moves by steps moves the stream's time there).
    bool stallHolds(const std::function<bool(qint64 ms)>& reached);
    // While a stall holds the stream: when it ends (never for one that lasts until cleared, 0
    // once cleared).
    std::optional<qint64> stallEndMs() const;

    // Hands `line` on as `decision` makes it: to `outbox` now, or held back by a delay in force
    // (counted as dropped when the delay holds too much). Returns how the line's faults end
    // the connection, if they do. `dueMs`: when the line was due, which a delay counts from.
    Ending send(const QByteArray& line, const LineDecision& decision, qint64 dueMs, Outbox& outbox);
    // Hands `outbox` the delayed lines whose time has come, in the order of their times with
    // the line to come (due at `nextLineUs`): those a cleared delay held, and those whose time
    // `reached` says the stream's clock has come to. Returns how a line among them ends the
    // connection, if one does.
    Ending releaseDelayed(qint64 nextLineUs, const std::function<bool(qint64 us)>& reached,
                          Outbox& outbox);

    DelayedLines& delayed() { return held; }
    const DelayedLines& delayed() const { return held; }

private:
    static void write(const LineDecision::Outcome& out, Outbox& outbox);

    ConnectionFaults& shared;
    // What the faults do to the next line, kept while a stall that fired on it holds it back.
    std::optional<LineDecision> decided;
    std::shared_ptr<LineFault> stall;
    qint64 stallEndsMs = 0;
    DelayedLines held;
};

#pragma once

#include "FaultPlan.h"
#include "LineDecision.h"
#include "LineFault.h"

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class FaultEventQueue;

// The faults of one connection as its client thread and the GUI thread share them. The GUI
// thread aims faults at it at any time; the client thread picks them up before its next line,
// asks its FaultPlan what acts on each line, and reports what fired. With no fault aimed, the
// client thread's cost is one relaxed atomic load per line.
class ConnectionFaults {
public:
    ConnectionFaults() = default;
    ConnectionFaults(const ConnectionFaults&) = delete;
    ConnectionFaults& operator=(const ConnectionFaults&) = delete;

    // GUI thread, before the client thread starts: the connection's number (order of
    // acceptance, from 1), the client's port, the seed of the draws and where fired faults are
    // reported (may be null).
    void identify(quint64 connection, quint16 port, quint32 seed, FaultEventQueue* events);
    quint64 connection() const { return number; }
    quint16 clientPort() const { return port; }

    // GUI thread: the client thread picks `fault` up before its next line.
    void aim(std::shared_ptr<LineFault> fault);

    // Any thread: what fired on this connection so far.
    quint64 firedCount() const { return firedSoFar.load(); }
    // The kind and line of the last fault that fired; line 0 while none has.
    LineFault::Kind lastKind() const { return LineFault::Kind(last.load() & kindMask); }
    quint64 lastLine() const { return last.load() >> kindBits; }
    // True once a fault has ended the connection.
    bool endedByFault() const { return endedOnAFault.load(); }
    // True while a stall holds the stream.
    bool isStalled() const { return stalled.load(); }

    // Client thread: whether a fault may act on a later line (false: none is aimed at the
    // connection that can). One relaxed load.
    bool mayAct() const { return armed.load(std::memory_order_relaxed); }
    // Client thread: what acts on `line`, the next line to be drawn. Lines are asked in order.
    LineDecision decide(quint64 line);
    // Client thread: counts and reports what fired on the line.
    void report(const LineDecision& decision);
    void setStalled(bool s) { stalled.store(s); }

private:
    static constexpr int kindBits = 4;
    static constexpr quint64 kindMask = (1u << kindBits) - 1;
    static_assert(LineFault::kindCount - 1 <= int(kindMask));

    quint64 number = 0;
    quint16 port = 0;
    FaultEventQueue* events = nullptr;

    std::mutex inboxMutex; // guards inbox and the store of `armed`
    std::vector<std::shared_ptr<LineFault>> inbox;
    // True while a fault waits in the inbox or the plan may still act.
    std::atomic<bool> armed{false};
    FaultPlan plan{0, 0}; // the client thread's own

    std::atomic<quint64> firedSoFar{0};
    std::atomic<quint64> last{0}; // line << kindBits | kind
    std::atomic<bool> endedOnAFault{false};
    std::atomic<bool> stalled{false};
};

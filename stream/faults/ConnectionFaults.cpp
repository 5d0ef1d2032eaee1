/*
 * Carries faults from the thread that aims them to the client thread, and what fired back through
 * atomics and an optional queue. decide() empties the locked inbox into the plan before it asks
 * the plan about the line; report() then records the hits of that decision. While the armed flag
 * is false, decide() takes no lock.
 */
#include "ConnectionFaults.h"

#include "FaultEventQueue.h"

#include <utility>

void ConnectionFaults::identify(quint64 connection, quint16 port, quint32 seed,
                                FaultEventQueue* events) {
    number = connection;
    this->port = port;
    this->events = events;
    plan = FaultPlan(seed, connection);
}

void ConnectionFaults::aim(std::shared_ptr<LineFault> fault) {
    std::lock_guard<std::mutex> lock(inboxMutex);
    inbox.push_back(std::move(fault));
    armed.store(true, std::memory_order_relaxed);
}

LineDecision ConnectionFaults::decide(quint64 line) {
    // The one cost of a stream with no fault aimed at it.
    if (!armed.load(std::memory_order_relaxed))
        return LineDecision(line);
    std::lock_guard<std::mutex> lock(inboxMutex);
    for (std::shared_ptr<LineFault>& fault : std::exchange(inbox, {}))
        plan.add(std::move(fault), line);
    LineDecision decision = plan.decide(line);
    // Still under the lock: otherwise an aim() just before this store would have its flag wiped
    // and its fault left waiting in the inbox.
    if (plan.isIdle())
        armed.store(false, std::memory_order_relaxed); // until the next aim(), under the lock
    return decision;
}

void ConnectionFaults::report(const LineDecision& decision) {
    for (const LineDecision::Hit& hit : decision.fired()) {
        const LineFault::Kind kind = hit.fault->settings().kind;
        hit.fault->countFired();
        firedSoFar.fetch_add(1);
        last.store(decision.line() << kindBits | quint64(kind));
        if (events)
            events->push({hit.fault->id(), kind, number, port, decision.line()});
    }
    if (decision.ending() != LineDecision::Ending::None)
        endedOnAFault.store(true);
}

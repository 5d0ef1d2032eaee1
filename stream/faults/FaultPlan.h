#pragma once

#include "LineDecision.h"
#include "LineFault.h"

#include <QtGlobal>

#include <memory>
#include <vector>

// The faults aimed at one connection, and which of them act on each of its lines. The client
// thread hands it the faults it picks up and asks it line by line, in order; the answer comes
// from the faults' settings and their seeded draws alone, so it is pure.
class FaultPlan {
public:
    FaultPlan(quint32 seed, quint64 connection) : seed(seed), connection(connection) {}

    // Aims `fault` at this connection, whose next line is `nextLine`. A fault set for a line
    // the connection is already past never acts.
    void add(std::shared_ptr<LineFault> fault, quint64 nextLine);
    // What acts on `line`. Faults that fired for the last time, and cleared ones, are let go.
    LineDecision decide(quint64 line);
    // True when no fault can act on a later line any more.
    bool isIdle() const { return aims.empty() && !delay; }

private:
    struct Aim {
        std::shared_ptr<LineFault> fault;
        quint64 fromLine; // the first line it can fire on
    };

    quint32 seed;
    quint64 connection;
    std::vector<Aim> aims; // in the order the faults were armed
    // A delay that has fired acts on every later line until it is cleared.
    std::shared_ptr<LineFault> delay;
};

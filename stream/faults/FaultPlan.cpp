/*
 * Keeps the faults aimed at one connection and picks, line by line, those that fire. A fault waits
 * among the aims until its first line; one that fires once leaves after firing, one with a chance
 * stays and draws again on each line. A delay leaves the aims when it fires and stays in force
 * until cleared.
 */
#include "FaultPlan.h"

#include "FaultDraws.h"

#include <algorithm>

void FaultPlan::add(std::shared_ptr<LineFault> fault, quint64 nextLine) {
    const quint64 after = fault->settings().afterLine;
    // With afterLine 5, a next line of 5 still takes the fault, and 6 refuses it.
    if (after > 0 && after < nextLine)
        return;
    const quint64 from = after > 0 ? after : nextLine;
    // Kept in the order of arming (ids grow with it), whatever order they were picked up in.
    const auto at = std::find_if(aims.begin(), aims.end(),
                                 [&](const Aim& aim) { return aim.fault->id() > fault->id(); });
    aims.insert(at, Aim{std::move(fault), from});
}

LineDecision FaultPlan::decide(quint64 line) {
    LineDecision decision(line);
    if (delay && delay->isCleared())
        delay.reset();
    for (auto it = aims.begin(); it != aims.end();) {
        const LineFault& fault = *it->fault;
        const double chance = fault.settings().chance;
        const bool once = chance == 0;
        if (fault.isCleared() || (once && line > it->fromLine)) {
            it = aims.erase(it);
            continue;
        }
        if (line < it->fromLine) {
            ++it;
            continue;
        }
        const FaultDraws draws(seed, fault.id(), connection, line);
        if (!once && !draws.fires(chance)) {
            ++it;
            continue;
        }
        decision.addHit({it->fault, draws});
        const bool inForceFromNowOn = fault.settings().kind == LineFault::Kind::Delay;
        // A delay that fires later replaces the one in force; they do not add up.
        if (inForceFromNowOn)
            delay = it->fault;
        if (once || inForceFromNowOn)
            it = aims.erase(it);
        else
            ++it;
    }
    // Also reached on the line the delay fired on, so that line is delayed too.
    if (delay)
        decision.setDelay({delay, FaultDraws(seed, delay->id(), connection, line)});
    return decision;
}

#pragma once

#include "FaultRequest.h"
#include "LineFault.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <vector>

// The faults armed on the control channel or on the command line: their ids (from 1, in the
// order of arming), what they were aimed at, and clearing them. Hands each newly accepted
// connection the faults meant for it. GUI thread only; the streams hold the faults themselves.
class FaultRegistry {
public:
    // Faults armed at once; every stream looks at each of its own on every line.
    static constexpr int maxArmed = 256;

    struct Armed {
        std::shared_ptr<LineFault> fault;
        FaultRequest request;
        int nextLeft = 0; // for "on next N": connections still to come
    };

    // A new fault for `request` with the next id; null when maxArmed are armed already.
    std::shared_ptr<LineFault> arm(const FaultRequest& request);
    // The faults for a connection accepted now: those aimed at all, and those aimed at the next
    // N connections while some of the N are left.
    std::vector<std::shared_ptr<LineFault>> forNewConnection();
    // Clears fault `id`, or every fault without one; how many were cleared (0 for an id that is
    // not armed).
    int clear(std::optional<int> id = std::nullopt);

    // The armed faults, in the order of arming.
    const std::vector<Armed>& armed() const { return faults; }
    // "faults=N; id=K fired=F fault=..." for each, as the faults command lists them.
    QByteArray listing() const;

private:
    std::vector<Armed> faults;
    int lastId = 0;
};

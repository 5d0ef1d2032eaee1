#pragma once

#include "ConnectionTable.h"
#include "FaultRequest.h"
#include "LineFault.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <vector>

class ClientSocket;

// The faults armed on the control channel or on the command line: their ids (from 1, in the
// order of arming), and every rule of whom they are aimed at: all connections, now and later; a
// live connection named by its port or number; the next N connections accepted. Clears them.
// GUI thread only; the streams hold the faults themselves.
class FaultRegistry {
public:
    // Faults that can still act at once; every stream looks at each of its own on every line.
    static constexpr int maxArmed = 256;
    // Faults listed at most: beyond it, the oldest that can no longer act are forgotten.
    static constexpr int maxListed = 1024;

    struct Armed {
        std::shared_ptr<LineFault> fault;
        FaultRequest request;
        qint64 nextLeft = 0; // for "on next N": connections still to come
    };

    // Arms `request` and aims it at the live connections it names in `connections`: its id, or
    // 0 with `error` saying why not (no such connection, a port that names several, too many
    // faults that can still act).
    int arm(const FaultRequest& request, const ConnectionTable& connections, QByteArray& error);
    // Aims at `client`, accepted now, the faults meant for it: those aimed at all, and those
    // aimed at the next N connections while some of the N are left.
    void aimAtNew(ClientSocket& client);
    // Clears fault `id`, or every fault without one; how many were cleared (0 for an id that is
    // not armed).
    int clear(std::optional<int> id = std::nullopt);
    // Clears every fault and gives ids from 1 again.
    void reset();

    // The faults armed, in the order of arming, those that can no longer act included.
    const std::vector<Armed>& armed() const { return faults; }
    // Those that can still act: aimed at all, at connections still to come, or held by a
    // connection that may yet meet them.
    int inForce() const;
    // "faults=N; id=K fired=F fault=..." for each, as the faults command lists them.
    QByteArray listing() const;

private:
    static bool canStillAct(const Armed& armed);
    void forgetOldest();

    std::vector<Armed> faults;
    int lastId = 0;
};

/*
 * Keeps the list of armed faults and hands each to the connections it is meant for. arm() shares a
 * new LineFault with the live connections it names, aimAtNew() with those accepted later, and
 * clear() marks faults cleared before it drops them from the list. The shared pointer's count
 * doubles as state: once the list is the last holder and no connection is still to come, the fault
 * is done. That frees its place under maxArmed, but it stays listed until forgetOldest() makes
 * room.
 */
#include "FaultRegistry.h"

#include "ClientSocket.h"

#include <algorithm>

int FaultRegistry::arm(const FaultRequest& request, const ConnectionTable& connections,
                       QByteArray& error) {
    ClientSocket* target = nullptr;
    if (request.target == FaultRequest::Target::Port ||
        request.target == FaultRequest::Target::Number) {
        const ConnectionTable::Name name{request.target == FaultRequest::Target::Number
                                             ? ConnectionTable::Name::By::Number
                                             : ConnectionTable::Name::By::Port,
                                         quint64(request.targetValue)};
        bool several = false;
        target = connections.findLive(name, error, &several);
        // A connection that has ended takes the fault, which simply never fires; a port that
        // names several live ones does not.
        if (!target && (several || !connections.endedThere(name)))
            return 0;
        // For a connection that has ended, findLive() may have left its refusal here, though the
        // fault is now accepted.
        error.clear();
    }
    // Checked before an id is given, so a refused request uses none. With 300 faults listed and
    // 255 of them in force, one more is accepted.
    if (inForce() >= maxArmed) {
        error = "at most " + QByteArray::number(maxArmed) +
                " faults can be armed at once; clear ID|all first";
        return 0;
    }
    auto fault = std::make_shared<LineFault>(++lastId, request.settings);
    faults.push_back(
        {fault, request, request.target == FaultRequest::Target::Next ? request.targetValue : 0});
    if (target)
        target->faults().aim(fault);
    if (request.target == FaultRequest::Target::All)
        for (const auto& client : connections.live())
            client->faults().aim(fault);
    // `fault` is still a second holder here, so forgetOldest() cannot pick the fault just armed,
    // even one aimed at an ended connection.
    if (int(faults.size()) > maxListed)
        forgetOldest();
    return fault->id();
}

// Each fault counts connections for itself: with "next 2" and "next 1" armed, the first client
// gets both, the second only the former.
void FaultRegistry::aimAtNew(ClientSocket& client) {
    for (Armed& armed : faults) {
        const FaultRequest::Target target = armed.request.target;
        if (target == FaultRequest::Target::Next && armed.nextLeft > 0) {
            --armed.nextLeft;
            client.faults().aim(armed.fault);
        } else if (target == FaultRequest::Target::All) {
            client.faults().aim(armed.fault);
        }
    }
}

int FaultRegistry::clear(std::optional<int> id) {
    const auto cleared = [&](const Armed& armed) {
        if (id && armed.fault->id() != *id)
            return false;
        // The streams let it go at their next line; a stall it holds ends when they are woken.
        armed.fault->clear();
        return true;
    };
    // The predicate clears as it selects, which works because remove_if calls it exactly once per
    // element. The faults that stay keep their arming order, on which forgetOldest() relies.
    const auto from = std::remove_if(faults.begin(), faults.end(), cleared);
    const int count = int(faults.end() - from);
    faults.erase(from, faults.end());
    return count;
}

void FaultRegistry::reset() {
    clear();
    // Ids restart only here, with the list empty; after clear() alone they go on counting.
    lastId = 0;
}

bool FaultRegistry::canStillAct(const Armed& armed) {
    switch (armed.request.target) {
    case FaultRequest::Target::All:
        return true;
    case FaultRequest::Target::Next:
        if (armed.nextLeft > 0)
            return true;
        break;
    case FaultRequest::Target::Port:
    case FaultRequest::Target::Number:
        break;
    }
    // Held by a connection besides this list: a connection that has ended, or whose plan let
    // the fault go (it fired for the last time), holds it no more.
    return armed.fault.use_count() > 1;
}

int FaultRegistry::inForce() const {
    return int(std::count_if(faults.begin(), faults.end(), canStillAct));
}

void FaultRegistry::forgetOldest() {
    const auto done = std::find_if(faults.begin(), faults.end(),
                                   [](const Armed& armed) { return !canStillAct(armed); });
    if (done != faults.end())
        faults.erase(done);
}

QByteArray FaultRegistry::listing() const {
    QByteArray out = "faults=" + QByteArray::number(faults.size());
    for (const Armed& armed : faults)
        out += "; id=" + QByteArray::number(armed.fault->id()) +
               " fired=" + QByteArray::number(armed.fault->timesFired()) +
               " fault=" + armed.request.text();
    return out;
}

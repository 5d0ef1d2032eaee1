#include "FaultRegistry.h"

#include <algorithm>

std::shared_ptr<LineFault> FaultRegistry::arm(const FaultRequest& request) {
    if (int(faults.size()) >= maxArmed)
        return nullptr;
    auto fault = std::make_shared<LineFault>(++lastId, request.settings);
    faults.push_back(
        {fault, request, request.target == FaultRequest::Target::Next ? request.targetValue : 0});
    return fault;
}

std::vector<std::shared_ptr<LineFault>> FaultRegistry::forNewConnection() {
    std::vector<std::shared_ptr<LineFault>> meant;
    for (Armed& armed : faults) {
        const bool forIt =
            armed.request.target == FaultRequest::Target::All ||
            (armed.request.target == FaultRequest::Target::Next && armed.nextLeft > 0);
        if (forIt && armed.request.target == FaultRequest::Target::Next)
            --armed.nextLeft;
        if (forIt)
            meant.push_back(armed.fault);
    }
    return meant;
}

int FaultRegistry::clear(std::optional<int> id) {
    const auto cleared = [&](const Armed& armed) {
        if (id && armed.fault->id() != *id)
            return false;
        // The streams let it go at their next line; a stall it holds ends when they are woken.
        armed.fault->clear();
        return true;
    };
    const auto from = std::remove_if(faults.begin(), faults.end(), cleared);
    const int count = int(faults.end() - from);
    faults.erase(from, faults.end());
    return count;
}

QByteArray FaultRegistry::listing() const {
    QByteArray out = "faults=" + QByteArray::number(faults.size());
    for (const Armed& armed : faults)
        out += "; id=" + QByteArray::number(armed.fault->id()) +
               " fired=" + QByteArray::number(armed.fault->timesFired()) +
               " fault=" + armed.request.text();
    return out;
}

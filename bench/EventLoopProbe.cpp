/*
 * A repeating timer measures its own delay: onTick stores how far the gap since the previous tick
 * exceeded the interval, and lateMs picks a quantile from a copy of those gaps.
 */
#include "EventLoopProbe.h"

#include <algorithm>
#include <cmath>

EventLoopProbe::EventLoopProbe(QObject* parent) : QObject(parent) {
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &EventLoopProbe::onTick);
    clock.start();
    timer.start(intervalMs);
}

void EventLoopProbe::onTick() {
    const qint64 now = clock.nsecsElapsed();
    // The first tick has no earlier one to measure from and just sets lastNs. A gap of 13 ms is
    // stored as 3, a gap of 9 ms as 0.
    if (lastNs >= 0 && lateness.size() < maxSamples)
        lateness.push_back(std::max(0.0, static_cast<double>(now - lastNs) / 1e6 - intervalMs));
    lastNs = now;
}

double EventLoopProbe::lateMs(double q) const {
    if (lateness.empty())
        return 0;
    std::vector<double> v = lateness;
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
    // Nearest rank: 5 samples at q = 0.5 give ceil(2.5) = 3, so index 2; the clamp lets q = 0 pick
    // the smallest.
    const std::size_t k = std::clamp<std::size_t>(rank, 1, v.size()) - 1;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

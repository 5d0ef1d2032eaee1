/*
 * Turns the arrival times of the clients into timing figures in one pass. Each client is measured
 * against its own schedule, which starts at its second line, and its errors, jitters and drift are
 * pooled with those of the others. After the loop the pools are reduced to quantiles. Counters
 * taken from the records are simply summed.
 */
#include "RunStats.h"

#include <algorithm>
#include <cmath>

RunStats::RunStats(const std::vector<ClientRecord>& clients, int periodMs,
                   std::int64_t windowStartNs, std::int64_t windowEndNs, std::int64_t endNs) {
    const std::int64_t periodNs = static_cast<std::int64_t>(periodMs) * 1'000'000;
    std::vector<double> errors;
    std::vector<double> signedErrors;
    std::vector<double> jitters;
    std::vector<double> drifts;
    long inWindow = 0;
    for (const ClientRecord& c : clients) {
        connected += c.connected ? 1 : 0;
        closedByPeer += c.closedByPeer ? 1 : 0;
        malformed += c.malformed;
        keyBreaks += c.keyBreaks;
        const auto& a = c.arrivals;
        inWindow += std::count_if(a.begin(), a.end(), [&](std::int64_t t) {
            return t >= windowStartNs && t < windowEndNs;
        });
        // Two lines are owed whatever the run's length, and without the second there is no
        // schedule to measure against.
        if (a.size() < 2) {
            missing += 2 - static_cast<long>(a.size());
            continue;
        }
        const std::int64_t a2 = a[1];
        std::vector<double> own;
        for (std::size_t i = 2; i < a.size(); ++i) {
            // With a period of 100 ms, a[4] is due 300 ms after the second line; arriving at 302
            // ms gives +2, at 299 ms -1.
            const std::int64_t due = a2 + static_cast<std::int64_t>(i - 1) * periodNs;
            own.push_back(static_cast<double>(a[i] - due) / 1e6);
            errors.push_back(std::abs(own.back()));
            interarrivalsMs.push_back(std::abs(static_cast<double>(a[i] - a[i - 1] - periodNs)) /
                                      1e6);
        }
        // A second line that came late or early shifts all later errors of its client by the same
        // amount. Taking off the median removes that shift: errors 4, 5 and 7 become 1, 0 and 2.
        const double ownMedian = quantile(own, 0.5);
        for (double e : own)
            jitters.push_back(std::abs(e - ownMedian));
        signedErrors.insert(signedErrors.end(), own.begin(), own.end());
        // Line n is due at about arrival_2 + (n-2)·T; count those due before the grace time.
        const std::int64_t owedUntil = endNs - graceNs;
        // If the grace limit lies 1050 ms after the second line and the period is 100 ms, 2 + 10 =
        // 12 lines are owed; 11 arrivals leave one missing.
        const long owed = owedUntil < a2 ? 2 : 2 + static_cast<long>((owedUntil - a2) / periodNs);
        // Cut off at 0 per client, so a surplus at one cannot hide a loss at another.
        missing += std::max(0L, owed - static_cast<long>(a.size()));
        // 10 lines leave 8 after the first two and quarters of 2, the least driftMsPerMin works
        // with. Shorter clients would add zeros and pull the median down.
        if (a.size() >= 10)
            drifts.push_back(driftMsPerMin(c, periodNs));
    }
    const double windowS = static_cast<double>(windowEndNs - windowStartNs) / 1e9;
    // Divides by all clients, so one that received nothing lowers the average.
    if (!clients.empty() && windowS > 0)
        linesPerClientPerSecond = static_cast<double>(inWindow) / clients.size() / windowS;
    errP50Ms = quantile(errors, 0.50);
    errP99Ms = quantile(errors, 0.99);
    errMaxMs = quantile(errors, 1.0);
    signedErrP50Ms = quantile(signedErrors, 0.5);
    jitterP99Ms = quantile(jitters, 0.99);
    interarrivalP99Ms = quantile(interarrivalsMs, 0.99);
    driftMedianMsPerMin = quantile(drifts, 0.5);
    for (double d : drifts) {
        // Compared by size but stored with its sign, so the direction of the drift is kept.
        if (std::abs(d) > std::abs(driftWorstMsPerMin))
            driftWorstMsPerMin = d;
    }
}

double RunStats::quantile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
    const std::size_t k = std::clamp<std::size_t>(rank, 1, v.size()) - 1;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

double RunStats::driftMsPerMin(const ClientRecord& c, std::int64_t periodNs) {
    const auto& a = c.arrivals;
    const std::size_t lines = a.size() - 2; // lines 3..n, at indices 2..
    const std::size_t quarter = lines / 4;
    if (quarter < 2)
        return 0;
    auto errorMs = [&](std::size_t i) {
        const double offsetNs = static_cast<double>(i - 1) * static_cast<double>(periodNs);
        return (static_cast<double>(a[i] - a[1]) - offsetNs) / 1e6;
    };
    std::vector<double> first;
    std::vector<double> last;
    for (std::size_t k = 0; k < quarter; ++k) {
        first.push_back(errorMs(2 + k));
        last.push_back(errorMs(a.size() - quarter + k));
    }
    // Centres of the two quarters, as due offsets.
    const double spanLines = static_cast<double>(a.size() - quarter) - 2.0;
    // Equal quarters have centres as far apart as their starts. With 42 lines the quarters hold 10
    // and start at indices 2 and 32: 30 periods, or 0.05 min at 100 ms. A median that grew by 0.1
    // ms then means 2 ms per minute.
    const double spanMin = spanLines * static_cast<double>(periodNs) / 60e9;
    return (quantile(last, 0.5) - quantile(first, 0.5)) / spanMin;
}

#pragma once

#include "ClientRecord.h"

#include <cstdint>
#include <vector>

// Figures of one run, computed from what every client received.
class RunStats {
public:
    // `windowStartNs`..`windowEndNs` is the steady part of the run (all clients connected);
    // `endNs` is when reading stopped. Lines due later than `endNs - graceNs` are not owed yet.
    RunStats(const std::vector<ClientRecord>& clients, int periodMs, std::int64_t windowStartNs,
             std::int64_t windowEndNs, std::int64_t endNs);

    static constexpr std::int64_t graceNs = 5'000'000;

    double linesPerClientPerSecond = 0; // in the steady window, averaged over all clients
    double errP50Ms = 0;                // |arrival_n - arrival_2 - (n-2)·T|, n >= 3, all clients
    double errP99Ms = 0;
    double errMaxMs = 0;
    double signedErrP50Ms = 0; // median of the error with its sign: negative is early
    // Spread around each client's own median error: the error less its constant part.
    double jitterP99Ms = 0;
    // Inter-arrival jitter |a_n - a_(n-1) - T|, n >= 3, all clients; and every value of it.
    double interarrivalP99Ms = 0;
    std::vector<double> interarrivalsMs;
    double driftMedianMsPerMin = 0; // how fast the signed error grows, median of clients
    double driftWorstMsPerMin = 0;  // the slope farthest from 0
    long missing = 0;               // lines due by the end that had not arrived
    long malformed = 0;             // cut or otherwise malformed lines
    long keyBreaks = 0;             // keys not alternating: a line lost in between
    int closedByPeer = 0;
    int connected = 0;

    // Value at fraction `q` (0..1) of `v`, by nearest rank; 0 for an empty vector.
    static double quantile(std::vector<double> v, double q);

private:
    // How fast the signed schedule error grows, in ms per minute: the median error of the last
    // quarter of the lines minus that of the first quarter, over the time between them.
    // Medians, not a fitted line, so that a few late lines (a busy machine) do not pass for
    // drift. 0 when the client has too few lines to tell.
    static double driftMsPerMin(const ClientRecord& c, std::int64_t periodNs);
};

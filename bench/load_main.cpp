// Load client: connects N clients to the server one after another, reads every line on one
// thread and prints the run's figures as "name value" lines.

#include "LoadClient.h"
#include "MonotonicClock.h"
#include "ProcSampler.h"
#include "RunStats.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

struct Options {
    std::string host = "127.0.0.1";
    int port = 4242;
    int clients = 1;
    int periodMs = 100;
    double durationS = 20;
    int pid = 0;            // the server's process, for its CPU time, threads and memory; 0: none
    std::string jitterFile; // where to write every inter-arrival jitter value (ms); "": nowhere
};

void usage() {
    std::fprintf(stderr, "usage: bench_load [--host 127.0.0.1] [--port 4242] [--clients N]\n"
                         "                  [--period T_ms] [--duration seconds] [--pid PID]\n"
                         "                  [--jitter-file FILE]\n");
}

// Walks the arguments as name and value pairs over the defaults in Options; a later duplicate
// overwrites an earlier one. Gives nullopt once the usage text is printed, which main turns into
// exit status 2.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A name at the very end has no value. Stopping here also keeps the argv[++i] below within
        // the arguments.
        if (i + 1 >= argc) {
            usage();
            return std::nullopt;
        }
        const char* value = argv[++i];
        if (arg == "--host")
            o.host = value;
        else if (arg == "--port")
            o.port = std::atoi(value);
        else if (arg == "--clients")
            o.clients = std::atoi(value);
        else if (arg == "--period")
            o.periodMs = std::atoi(value);
        else if (arg == "--duration")
            o.durationS = std::atof(value);
        else if (arg == "--pid")
            o.pid = std::atoi(value);
        else if (arg == "--jitter-file")
            o.jitterFile = value;
        else {
            usage();
            return std::nullopt;
        }
    }
    // atoi and atof give 0 for text that is not a number, so "--clients abc" is refused here. The
    // duration test is written as a negated range because a NaN fails both comparisons and is thus
    // refused too.
    if (o.port <= 0 || o.port > 65535 || o.clients < 1 || o.clients > 100000 || o.periodMs < 1 ||
        o.periodMs > 20000 || !(o.durationS > 0 && o.durationS <= 3600)) {
        usage();
        return std::nullopt;
    }
    return o;
}

// Wall clock minus monotonic clock, in ns. The program paces on the wall clock and the load
// client measures on the monotonic one: if the wall clock is being slewed, that shows as drift.
std::int64_t wallMinusMonoNs() {
    // The clocks are read one after the other, so the result includes the short gap between the
    // reads. Only the difference of two results is used, where the arbitrary start of the
    // monotonic clock cancels out.
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    const std::int64_t mono = MonotonicClock::nowNs();
    return static_cast<std::int64_t>(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec - mono;
}

// Each client is one descriptor: raise the soft limit as far as the hard one allows.
void raiseDescriptorLimit(int clients) {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return;
    // Leaves 64 descriptors for everything that is not a client: 1000 clients ask for 1064.
    const rlim_t wanted = static_cast<rlim_t>(clients) + 64;
    if (lim.rlim_cur >= wanted)
        return;
    // The soft limit may not exceed the hard one. With a hard limit of 1024 and 1064 wanted, 1024
    // is set and the message below is printed, but the run goes on.
    lim.rlim_cur = std::min(wanted, lim.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur < wanted)
        std::fprintf(stderr, "bench_load: descriptor limit %llu is below %llu\n",
                     static_cast<unsigned long long>(lim.rlim_cur),
                     static_cast<unsigned long long>(wanted));
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> opt = parse(argc, argv);
    if (!opt)
        return 2;
    const Options& o = *opt;
    raiseDescriptorLimit(o.clients);

    LoadClient load(o.host, static_cast<std::uint16_t>(o.port), o.clients);
    const std::int64_t t0 = MonotonicClock::nowNs();
    // Bounded: a generous allowance per client on top of the server's start-up.
    const std::int64_t connectDeadline =
        t0 + 20'000'000'000LL + static_cast<std::int64_t>(o.clients) * 100'000'000LL;
    // For 100 clients the deadline is 20 s + 100 × 0.1 s = 30 s after t0. A smaller count than
    // asked for does not stop the run; it shows in the exit status.
    const int connected = load.connectAll(connectDeadline);

    // The window opens only after connecting, so the server's CPU time for accepting clients stays
    // out of the figures.
    const ProcSampler proc(o.pid);
    const std::int64_t windowStart = MonotonicClock::nowNs();
    const std::int64_t cpuStart = o.pid ? proc.cpuUs() : -1;
    const std::int64_t wallOffsetStart = wallMinusMonoNs();
    int threadsMax = -1;
    // The callback keeps the highest thread count seen; starting from -1, any real count replaces
    // it.
    load.runUntil(windowStart + static_cast<std::int64_t>(o.durationS * 1e9), [&] {
        if (o.pid)
            threadsMax = std::max(threadsMax, proc.threads());
    });
    // The end is read from the clock, not taken from the requested duration, so the rates below
    // divide by the time that really passed.
    const std::int64_t windowEnd = MonotonicClock::nowNs();
    const std::int64_t cpuEnd = o.pid ? proc.cpuUs() : -1;
    const std::int64_t wallOffsetEnd = wallMinusMonoNs();
    // Read before closeAll, as is the CPU time, so that the server's work on the disconnects is
    // not counted.
    const std::int64_t peakRss = o.pid ? proc.peakRssKb() : -1;
    load.closeAll();

    const RunStats s(load.records(), o.periodMs, windowStart, windowEnd, windowEnd);
    const double windowS = static_cast<double>(windowEnd - windowStart) / 1e9;
    std::printf("clients %d\n", o.clients);
    std::printf("period_ms %d\n", o.periodMs);
    std::printf("connected %d\n", connected);
    std::printf("slow_connects %d\n", load.slowConnects());
    std::printf("connect_s %.3f\n", static_cast<double>(windowStart - t0) / 1e9);
    std::printf("window_s %.3f\n", windowS);
    std::printf("lines_per_client_s %.3f\n", s.linesPerClientPerSecond);
    std::printf("expected_per_client_s %.3f\n", 1000.0 / o.periodMs);
    std::printf("err_p50_ms %.3f\n", s.errP50Ms);
    std::printf("err_p99_ms %.3f\n", s.errP99Ms);
    std::printf("err_max_ms %.3f\n", s.errMaxMs);
    std::printf("err_signed_p50_ms %.3f\n", s.signedErrP50Ms);
    std::printf("jitter_p99_ms %.3f\n", s.jitterP99Ms);
    std::printf("interarrival_p99_ms %.3f\n", s.interarrivalP99Ms);
    std::printf("drift_ms_per_min %.3f\n", s.driftMedianMsPerMin);
    std::printf("drift_worst_ms_per_min %.3f\n", s.driftWorstMsPerMin);
    // Nanoseconds become milliseconds, then a rate per minute: an offset change of 2 ms over a 20
    // s window prints as 6.
    std::printf("wall_vs_mono_ms_per_min %.3f\n",
                static_cast<double>(wallOffsetEnd - wallOffsetStart) / 1e6 / (windowS / 60.0));
    std::printf("missing %ld\n", s.missing);
    std::printf("malformed %ld\n", s.malformed);
    std::printf("key_breaks %ld\n", s.keyBreaks);
    std::printf("closed_by_peer %d\n", s.closedByPeer);
    if (!o.jitterFile.empty()) {
        if (std::FILE* f = std::fopen(o.jitterFile.c_str(), "w")) {
            for (double v : s.interarrivalsMs)
                std::fprintf(f, "%.6f\n", v);
            std::fclose(f);
        }
    }
    // Without a pid, or when either CPU reading is negative, these four lines are left out of the
    // output altogether, so a consumer must not count on them.
    if (o.pid && cpuStart >= 0 && cpuEnd >= 0 && windowS > 0) {
        const double cpuUs = static_cast<double>(cpuEnd - cpuStart);
        // 100 means one core kept busy: 5 s of CPU time in a 20 s window gives 25. With 10 clients
        // the next figure is then 25000 µs per client and second.
        std::printf("cpu_pct %.3f\n", cpuUs / (windowS * 1e6) * 100.0);
        std::printf("cpu_us_per_client_s %.3f\n", cpuUs / (windowS * o.clients));
        std::printf("threads %d\n", threadsMax);
        std::printf("peak_rss_kb %lld\n", static_cast<long long>(peakRss));
    }
    // The figures are printed in either case; status 1 tells a calling script that they cover
    // fewer clients than it asked for.
    return connected == o.clients ? 0 : 1;
}

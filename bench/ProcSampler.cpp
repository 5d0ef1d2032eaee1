/*
 * Samples a process from outside by its pid. CPU time comes from the process's own clock, with the
 * stat file as fallback; the other figures are looked up by name in the status file. Files are
 * opened anew on each call, and -1 stands for a value that could not be found.
 */
#include "ProcSampler.h"

#include <ctime>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

std::int64_t ProcSampler::cpuUs() const {
    const std::int64_t fine = cpuClockUs();
    return fine >= 0 ? fine : statUs();
}

std::int64_t ProcSampler::cpuClockUs() const {
    clockid_t clock{};
    timespec ts{};
    // Either failure gives -1, which sends cpuUs on to statUs.
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return -1;
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

std::int64_t ProcSampler::statUs() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skips the parenthesis and the space after it, so reading starts at field 3.
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    // Fields 3..13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i)
        fields >> skip;
    long long utime = 0;
    long long stime = 0;
    if (!(fields >> utime >> stime))
        return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    // Multiplying first keeps fractions of a second: at 100 ticks per second, 250 ticks give
    // 2,500,000 µs.
    return (utime + stime) * 1'000'000 / ticks;
}

int ProcSampler::threads() const {
    return static_cast<int>(statusField("Threads:"));
}

std::int64_t ProcSampler::peakRssKb() const {
    return statusField("VmHWM:");
}

std::int64_t ProcSampler::statusField(const char* name) const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key(name);
    while (std::getline(in, line)) {
        // The name passed in includes its colon, so a longer field name with the same start does
        // not match. stoll skips the blanks before the number and stops at a unit after it.
        if (line.compare(0, key.size(), key) == 0)
            return std::stoll(line.substr(key.size()));
    }
    // Also reached when the process is gone, since the file then does not open and the loop does
    // not run.
    return -1;
}

// Replaying a capture through the program (bench/replay.sh runs it all):
//   bench_replay make --out FILE --records N --gap-us G
//       a capture of N records of the program's own 71-byte lines, G µs apart
//   bench_replay memory --program PATH --file FILE --clients N
//       N clients replay FILE in own mode on the virtual clock, all of it in one advance; the
//       program's anonymous resident memory (RssAnon) before they connect and at its peak
//   bench_replay pacing --program PATH --file FILE --speed X [--walks MS]
//       one client of a replay on the real clock: every record's arrival against its recorded
//       offset; with --walks, a client of the walks at MS in the same run, side by side
//   bench_replay advance --program PATH --file FILE
//       one client of a replay on the virtual clock: one advance through the whole capture,
//       timed until the client has every record
//   bench_replay floor --file FILE [--mapped 1]
//       the least a replay must do, as its measure: FILE's records read, split and written to
//       a loopback connection flat out (ReplayFloor), read from the file or a mapping of it
// Prints `name value` lines.

#include "CaptureFile.h"
#include "CaptureReader.h"
#include "CaptureWriter.h"
#include "MonotonicClock.h"
#include "ReplayFloor.h"

#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::map<std::string, std::string> options(int argc, char** argv) {
    std::map<std::string, std::string> out;
    for (int i = 2; i + 1 < argc; i += 2)
        out[argv[i]] = argv[i + 1];
    return out;
}

std::string need(const std::map<std::string, std::string>& o, const char* name) {
    const auto it = o.find(name);
    if (it == o.end())
        throw std::runtime_error(std::string("missing ") + name);
    return it->second;
}

// `stamped`: the kernel stamps what arrives (SO_TIMESTAMPNS), set before the connection is
// made, since the program sends its first line as soon as it has accepted it.
int connectTo(unsigned port, bool stamped = false) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (stamped && ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
        throw std::runtime_error("SO_TIMESTAMPNS not taken");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    return fd;
}

// The program, started with `args`, its ports read from its standard output.
struct Program {
    Program(const std::string& path, std::vector<std::string> args) {
        args.insert(args.begin(), {path, "-platform", "offscreen", "--port", "0"});
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + path);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output = ::fdopen(out[0], "r");
        const bool control = std::find(args.begin(), args.end(), "--control-port") != args.end();
        if (control && std::fscanf(output, "control on 127.0.0.1:%u\n", &controlPort) != 1)
            throw std::runtime_error("no control line from " + path);
        if (std::fscanf(output, "listening on 0.0.0.0:%u", &port) != 1)
            throw std::runtime_error("no readiness line from " + path);
    }
    ~Program() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        std::fclose(output);
    }
    // Sends one command on a connection of its own and returns the answer line.
    std::string ask(const std::string& command) const {
        const int fd = connectTo(controlPort);
        const std::string line = command + "\n";
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        std::string answer;
        char c;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
            answer += c;
        ::close(fd);
        return answer;
    }
    // Anonymous resident memory, KiB.
    long anonKb() const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("RssAnon:", 0) == 0)
                return std::atol(line.c_str() + 8);
        return -1;
    }

    pid_t pid = 0;
    FILE* output = nullptr;
    unsigned port = 0;
    unsigned controlPort = 0;
};

// When each line on a connection came: as the kernel stamped the data it arrived in (wall
// clock, SO_TIMESTAMPNS) and as this process read it (monotonic). The kernel's stamp is the
// sender's pacing alone; the reader's adds how soon this process got to run, which on a busy
// machine can be late by milliseconds, most of all for the first line, which comes while the
// program is busy with the new connection.
struct Arrivals {
    std::vector<std::int64_t> kernelNs;
    long unstamped = 0; // lines the kernel had not stamped: their wall clock time as read
    std::vector<std::int64_t> readNs;
    std::int64_t endedNs = 0; // read: the end of the stream, or the last line asked for
};

// Every line on `fd` (connected with `stamped`) until the end of the stream or `lines`.
Arrivals arrivals(int fd, long lines) {
    Arrivals out;
    char buffer[65536];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    while (long(out.readNs.size()) < lines) {
        iovec io{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &message, 0);
        const std::int64_t now = MonotonicClock::nowNs();
        if (n <= 0) {
            out.endedNs = now;
            break;
        }
        // The stamp is the newest data's; lines that came in one read share it.
        std::int64_t stamp = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts;
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                stamp = std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
            }
        if (stamp < 0) {
            timespec ts;
            ::clock_gettime(CLOCK_REALTIME, &ts);
            stamp = std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
            out.unstamped += long(std::count(buffer, buffer + n, '\n'));
        }
        const size_t count = size_t(std::count(buffer, buffer + n, '\n'));
        out.kernelNs.insert(out.kernelNs.end(), count, stamp);
        out.readNs.insert(out.readNs.end(), count, now);
        out.endedNs = now;
    }
    return out;
}

// Reads every client at once until each one's stream ends; returns the bytes.
std::int64_t readToEnd(const std::vector<int>& fds) {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < fds.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &ev);
    }
    std::vector<char> buffer(1 << 18);
    std::int64_t bytes = 0;
    for (size_t open = fds.size(); open > 0;) {
        epoll_event events[64];
        const int n = epoll_wait(ep, events, 64, 30000);
        if (n <= 0)
            throw std::runtime_error("no data for 30 s");
        for (int e = 0; e < n; ++e) {
            const int fd = fds[events[e].data.u64];
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got > 0) {
                bytes += got;
            } else if (got == 0) {
                epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                --open;
            }
        }
    }
    ::close(ep);
    return bytes;
}

// Reads until `lines` line feeds have come on `fd`; the time the last one came. Adds what it
// read to `bytes`.
std::int64_t readLines(int fd, long lines, std::int64_t* bytes = nullptr) {
    std::vector<char> buffer(1 << 18);
    while (lines > 0) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            throw std::runtime_error("the stream ended early");
        lines -= long(std::count(buffer.data(), buffer.data() + n, '\n'));
        if (bytes)
            *bytes += n;
    }
    return MonotonicClock::nowNs();
}

CaptureFile scanned(const std::string& path) {
    const CaptureFile capture = CaptureFile::scan(QString::fromStdString(path));
    if (!capture.isValid())
        throw std::runtime_error(capture.error().toStdString());
    return capture;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

int make(const std::map<std::string, std::string>& o) {
    const long records = std::atol(need(o, "--records").c_str());
    const long gap = std::atol(need(o, "--gap-us").c_str());
    CaptureWriter writer(QString::fromStdString(need(o, "--out")));
    if (!writer.open() || !writer.writeHeader({"127.0.0.1:4242", 1797460631123}))
        throw std::runtime_error(writer.error().toStdString());
    char line[80];
    for (long k = 0; k < records; ++k) {
        const int n = std::snprintf(line, sizeof line,
                                    "61389.%08ld,   Key%d,    4454.96,   -4454.96,     104.45,    "
                                    "9554.50",
                                    k % 100000000, int(k % 2) + 1);
        if (!writer.writeRecord(qint64(k) * gap, QByteArrayView(line, n)))
            throw std::runtime_error(writer.error().toStdString());
        if (k % 100000 == 0 && !writer.flush())
            throw std::runtime_error(writer.error().toStdString());
    }
    if (!writer.commit())
        throw std::runtime_error(writer.error().toStdString());
    std::printf("records %ld\n", records);
    return 0;
}

int memory(const std::map<std::string, std::string>& o) {
    const std::string file = need(o, "--file");
    const int clients = std::atoi(need(o, "--clients").c_str());
    const CaptureFile capture = scanned(file);
    // As fast as the sockets go: the whole capture in one advance of the virtual clock.
    const std::string speed = "1000";
    Program program(need(o, "--program"), {"--clock", "virtual", "--control-port", "0", "--replay",
                                           file, "--speed", speed});
    const long before = program.anonKb();
    std::atomic<long> peak{before};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done.load()) {
            peak.store(std::max(peak.load(), program.anonKb()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i)
        fds.push_back(connectTo(program.port));
    const std::int64_t t0 = MonotonicClock::nowNs();
    const long advanceMs =
        long((capture.lastOffsetUs() - capture.firstOffsetUs()) / 1000 / 1000) + 2;
    std::thread mover([&] { program.ask("advance " + std::to_string(advanceMs)); });
    const std::int64_t bytes = readToEnd(fds);
    const double seconds = double(MonotonicClock::nowNs() - t0) / 1e9;
    mover.join();
    done.store(true);
    sampler.join();
    for (const int fd : fds)
        ::close(fd);
    std::printf("file_mb %.0f\nrecords %lld\nclients %d\nseconds %.2f\nbytes_per_client %lld\n"
                "anon_before_kb %ld\nanon_peak_kb %ld\nanon_added_kb %ld\n",
                double(QFileInfo(QString::fromStdString(file)).size()) / (1 << 20),
                static_cast<long long>(capture.records()), clients, seconds,
                static_cast<long long>(bytes / clients), before, peak.load(), peak.load() - before);
    return 0;
}

// Errors of a stream's arrivals against when each line was due, relative to line `from`: ms.
struct Errors {
    std::vector<double> absolute;
    double end = 0; // signed, the last line's
    double median = 0;
};

Errors errorsOf(const std::vector<std::int64_t>& arrived, const std::vector<double>& dueMs,
                size_t from) {
    Errors e;
    std::vector<double> signedErrors;
    for (size_t k = from; k < arrived.size() && k < dueMs.size(); ++k) {
        const double err = double(arrived[k] - arrived[from]) / 1e6 - (dueMs[k] - dueMs[from]);
        signedErrors.push_back(err);
        e.absolute.push_back(std::fabs(err));
    }
    if (!signedErrors.empty()) {
        e.end = signedErrors.back();
        e.median = percentile(signedErrors, 0.5);
    }
    return e;
}

int pacing(const std::map<std::string, std::string>& o) {
    const std::string file = need(o, "--file");
    const std::string speedText = need(o, "--speed");
    const double speed = std::atof(speedText.c_str());
    const CaptureFile capture = scanned(file);
    std::vector<double> dueMs;
    {
        CaptureReader reader(capture);
        CaptureReader::Record record;
        while (reader.next(record) == CaptureReader::Status::Record)
            dueMs.push_back(double(record.offsetUs - capture.firstOffsetUs()) / 1000 / speed);
    }
    // The kernel stamps arriving data only while some socket asks for it, and begins a little
    // after the first one asks: one that asks from now to the end, and a moment for it.
    const int stampsOn = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(stampsOn, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Program replay(need(o, "--program"), {"--replay", file, "--speed", speedText});
    const long walksMs = o.count("--walks") ? std::atol(o.at("--walks").c_str()) : 0;
    std::unique_ptr<Program> walks;
    if (walksMs > 0)
        walks = std::make_unique<Program>(
            need(o, "--program"), std::vector<std::string>{"--interval", std::to_string(walksMs)});

    // As many walk lines as the replay lasts.
    const long walkLines = walksMs > 0 ? long(dueMs.back() / double(walksMs)) + 2 : 0;
    Arrivals walkArrivals;
    std::string walkFailed;
    std::thread walker;
    if (walks)
        walker = std::thread([&] {
            try {
                const int fd = connectTo(walks->port, true);
                walkArrivals = arrivals(fd, walkLines);
                ::close(fd);
            } catch (const std::exception& e) {
                walkFailed = e.what();
            }
        });
    Arrivals got;
    try {
        const int fd = connectTo(replay.port, true);
        got = arrivals(fd, long(dueMs.size()) + 1); // to the end of the stream
        ::close(fd);
    } catch (...) {
        if (walker.joinable())
            walker.join();
        throw;
    }
    if (walker.joinable())
        walker.join();
    if (!walkFailed.empty())
        throw std::runtime_error("the walks: " + walkFailed);
    if (got.readNs.size() != dueMs.size())
        throw std::runtime_error("the replay gave " + std::to_string(got.readNs.size()) + " of " +
                                 std::to_string(dueMs.size()) + " records");

    const auto print = [](const char* name, const Errors& e) {
        std::printf("%s_err_p50_ms %.3f\n%s_err_p99_ms %.3f\n%s_err_max_ms %.3f\n"
                    "%s_signed_err_p50_ms %.3f\n%s_end_drift_ms %.3f\n",
                    name, percentile(e.absolute, 0.5), name, percentile(e.absolute, 0.99), name,
                    percentile(e.absolute, 1.0), name, e.median, name, e.end);
    };
    ::close(stampsOn);
    std::printf("records %zu\nspeed %s\nunstamped %ld\n", got.readNs.size(), speedText.c_str(),
                got.unstamped + walkArrivals.unstamped);
    print("replay", errorsOf(got.kernelNs, dueMs, 0));
    print("replay_read", errorsOf(got.readNs, dueMs, 0));
    std::printf("replay_last_s %.4f\nreplay_expected_last_s %.4f\nreplay_end_of_stream_s %.4f\n",
                double(got.kernelNs.back() - got.kernelNs.front()) / 1e9, dueMs.back() / 1000,
                double(got.endedNs - got.readNs.front()) / 1e9);
    if (walks) {
        // Line n (from 1) at t1 + (n - 2) T: measured from line 2, as the load client does.
        std::vector<double> walkDue;
        for (size_t n = 1; n <= walkArrivals.readNs.size(); ++n)
            walkDue.push_back(n < 2 ? 0 : double(n - 2) * double(walksMs));
        std::printf("walks_lines %zu\n", walkArrivals.readNs.size());
        print("walks", errorsOf(walkArrivals.kernelNs, walkDue, 1));
        print("walks_read", errorsOf(walkArrivals.readNs, walkDue, 1));
    }
    return 0;
}

int advance(const std::map<std::string, std::string>& o) {
    const std::string file = need(o, "--file");
    const CaptureFile capture = scanned(file);
    Program program(need(o, "--program"),
                    {"--clock", "virtual", "--control-port", "0", "--replay", file});
    const int fd = connectTo(program.port);
    readLines(fd, 1); // the first record comes at once
    const long lines = long(capture.records()) - 1;
    const long advanceMs = long((capture.lastOffsetUs() - capture.firstOffsetUs() + 999) / 1000);
    // What the program does once at its start and for a new connection (the window's first
    // drawing, say) is not part of an advance: a status answered first shows it done.
    program.ask("status");
    const int ctl = connectTo(program.controlPort);
    const std::string command = "advance " + std::to_string(advanceMs) + "\n";
    const std::int64_t t0 = MonotonicClock::nowNs();
    ::send(ctl, command.data(), command.size(), MSG_NOSIGNAL);
    std::int64_t bytes = 0;
    const std::int64_t t1 = readLines(fd, lines, &bytes);
    char answer[256] = {};
    ::recv(ctl, answer, sizeof answer - 1, 0);
    ::close(ctl);
    ::close(fd);
    if (std::strncmp(answer, "ok lines=", 9) != 0 || std::strstr(answer, "behind"))
        throw std::runtime_error(std::string("advance answered: ") + answer);
    const double seconds = double(t1 - t0) / 1e9;
    std::printf("streamer replay\nclients 1\nadvance_ms %ld\nlines %ld\nseconds %.3f\n"
                "lines_per_s %.0f\nmb_per_s %.1f\n",
                advanceMs, lines, seconds, double(lines) / seconds, double(bytes) / seconds / 1e6);
    return 0;
}

int floor(const std::map<std::string, std::string>& o) {
    const bool mapped = o.count("--mapped") != 0 && o.at("--mapped") != "0";
    ReplayFloor floor(need(o, "--file"),
                      mapped ? ReplayFloor::Reading::Mapped : ReplayFloor::Reading::Read);
    std::int64_t records = 0, bytes = 0;
    const double seconds = floor.run(records, bytes);
    std::printf("streamer %s\nlines %lld\nseconds %.3f\nlines_per_s %.0f\nmb_per_s %.1f\n",
                mapped ? "floor_mapped" : "floor", static_cast<long long>(records), seconds,
                double(records) / seconds, double(bytes) / seconds / 1e6);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    try {
        const auto o = options(argc, argv);
        if (what == "make")
            return make(o);
        if (what == "memory")
            return memory(o);
        if (what == "pacing")
            return pacing(o);
        if (what == "advance")
            return advance(o);
        if (what == "floor")
            return floor(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_replay %s: %s\n", what.c_str(), e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: bench_replay make|memory|pacing|advance|floor [--name value ...] "
                         "(see the comment at the top of bench/replay_main.cpp)\n");
    return 2;
}

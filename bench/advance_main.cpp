// How fast an advance of the virtual clock runs: the program started with --clock virtual, N
// clients that read everything, one `advance MS`, timed until every client has every line due;
// and, as the measure, a plain write loop that sends the same number of lines of the same size
// over N loopback connections as fast as this machine can.
//   bench_advance --program PATH --clients N --interval MS --advance MS
//   bench_advance --plain --clients N --interval MS --advance MS
// Prints `name value` lines.

#include "MonotonicClock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t lineBytes = 71; // a sample line while every value fits its column

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    return fd;
}

// Reads until `count` line feeds have come on `fd` (blocking); false if it ended first.
bool readLines(int fd, long count) {
    char buffer[4096];
    while (count > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        for (ssize_t i = 0; i < n; ++i)
            count -= buffer[i] == '\n';
    }
    return true;
}

// Reads every client at once on one thread until each has had `perClient` lines.
std::int64_t readAll(const std::vector<int>& fds, long perClient) {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    std::vector<long> left(fds.size(), perClient);
    for (std::size_t i = 0; i < fds.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &ev);
    }
    std::size_t done = 0;
    std::int64_t bytes = 0;
    std::vector<char> buffer(1 << 18);
    epoll_event events[64];
    while (done < fds.size()) {
        const int n = epoll_wait(ep, events, 64, 10000);
        if (n <= 0)
            throw std::runtime_error("no data for 10 s");
        for (int e = 0; e < n; ++e) {
            const std::size_t i = events[e].data.u64;
            const ssize_t got = ::recv(fds[i], buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got == 0)
                throw std::runtime_error("a stream ended early");
            if (got < 0)
                continue;
            bytes += got;
            for (ssize_t k = 0; k < got; ++k)
                left[i] -= buffer[k] == '\n';
            if (left[i] <= 0) {
                epoll_ctl(ep, EPOLL_CTL_DEL, fds[i], nullptr);
                ++done;
            }
        }
    }
    ::close(ep);
    return bytes;
}

struct Options {
    std::string program;
    bool plain = false;
    int clients = 1;
    long interval = 100;
    long advance = 3600000;
};

// The program with a virtual clock; returns the seconds from `advance` to the last line.
double runProgram(const Options& o, long lines, std::int64_t& bytes) {
    const std::string command = "exec '" + o.program +
                                "' -platform offscreen --clock virtual --walks own --port 0 "
                                "--control-port 0 --interval " +
                                std::to_string(o.interval);
    FILE* out = ::popen(command.c_str(), "r");
    unsigned control = 0, port = 0;
    if (!out || std::fscanf(out, "control on 127.0.0.1:%u\n", &control) != 1 ||
        std::fscanf(out, "listening on 0.0.0.0:%u", &port) != 1)
        throw std::runtime_error("the program did not start: " + command);
    std::vector<int> fds;
    for (int i = 0; i < o.clients; ++i)
        fds.push_back(connectTo(std::uint16_t(port)));
    for (const int fd : fds)
        if (!readLines(fd, 2)) // the first two lines come at once
            throw std::runtime_error("a stream ended early");
    const int ctl = connectTo(std::uint16_t(control));
    // What the program does once at its start and for a new connection (the window's first
    // drawing, say) is not part of an advance: a status answered first shows it done.
    if (::send(ctl, "status\n", 7, MSG_NOSIGNAL) != 7 || !readLines(ctl, 1))
        throw std::runtime_error("the program did not answer a status");
    const std::string advance = "advance " + std::to_string(o.advance) + "\n";

    const std::int64_t t0 = MonotonicClock::nowNs();
    ::send(ctl, advance.data(), advance.size(), MSG_NOSIGNAL);
    bytes = readAll(fds, lines);
    const std::int64_t t1 = MonotonicClock::nowNs();

    char answer[256] = {};
    ::recv(ctl, answer, sizeof answer - 1, 0);
    if (std::strncmp(answer, "ok lines=", 9) != 0 || std::strstr(answer, "behind"))
        throw std::runtime_error(std::string("advance answered: ") + answer);
    ::send(ctl, "quit\n", 5, MSG_NOSIGNAL);
    ::close(ctl);
    for (const int fd : fds)
        ::close(fd);
    ::pclose(out);
    return double(t1 - t0) / 1e9;
}

// The measure: one thread per connection writes the lines in 32 KB writes, flat out.
double runPlain(const Options& o, long lines, std::int64_t& bytes) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 512);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> readers, writers;
    for (int i = 0; i < o.clients; ++i) {
        readers.push_back(connectTo(ntohs(addr.sin_port)));
        writers.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        int one = 1;
        ::setsockopt(writers.back(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    std::string batch;
    for (std::size_t i = 0; i < 32768 / lineBytes; ++i)
        batch += std::string(lineBytes - 1, '5') + '\n';
    const long perBatch = long(batch.size() / lineBytes);

    const std::int64_t t0 = MonotonicClock::nowNs();
    std::vector<std::thread> threads;
    for (const int fd : writers)
        threads.emplace_back([&, fd] {
            for (long left = lines; left > 0;) {
                const std::size_t n = std::size_t(std::min(left, perBatch)) * lineBytes;
                for (std::size_t sent = 0; sent < n;) {
                    const ssize_t k = ::send(fd, batch.data() + sent, n - sent, MSG_NOSIGNAL);
                    if (k <= 0)
                        return;
                    sent += std::size_t(k);
                }
                left -= long(n / lineBytes);
            }
        });
    bytes = readAll(readers, lines);
    const std::int64_t t1 = MonotonicClock::nowNs();
    for (auto& t : threads)
        t.join();
    for (const int fd : readers)
        ::close(fd);
    for (const int fd : writers)
        ::close(fd);
    ::close(listener);
    return double(t1 - t0) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--plain") {
            o.plain = true;
            continue;
        }
        if (arg == "--program")
            o.program = value;
        else if (arg == "--clients")
            o.clients = std::atoi(value);
        else if (arg == "--interval")
            o.interval = std::atol(value);
        else if (arg == "--advance")
            o.advance = std::atol(value);
        else {
            std::fprintf(stderr, "usage: bench_advance (--program PATH | --plain) --clients N "
                                 "--interval MS --advance MS\n");
            return 2;
        }
        ++i;
    }
    if ((o.program.empty() && !o.plain) || o.clients < 1 || o.interval < 1 || o.advance < 1) {
        std::fprintf(stderr, "bench_advance: give --program PATH or --plain, and positive "
                             "--clients, --interval and --advance\n");
        return 2;
    }
    // Lines due by the end of the advance, past the two that come at once.
    const long lines = o.advance / o.interval;
    try {
        std::int64_t bytes = 0;
        const double seconds = o.plain ? runPlain(o, lines, bytes) : runProgram(o, lines, bytes);
        const double total = double(lines) * o.clients;
        std::printf("streamer %s\nclients %d\ninterval_ms %ld\nadvance_ms %ld\nlines %.0f\n"
                    "seconds %.3f\nlines_per_s %.0f\nmb_per_s %.1f\n",
                    o.plain ? "plain" : "program", o.clients, o.interval, o.advance, total, seconds,
                    total / seconds, double(bytes) / seconds / 1e6);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_advance: %s\n", e.what());
        return 1;
    }
    return 0;
}

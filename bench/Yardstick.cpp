/*
 * Serves periodic sample lines to loopback clients from a single epoll loop. listen sets up the
 * socket and the signal descriptor, and must succeed before run is called. acceptOne sends the
 * first line and gives the client a periodic timer of its own; onTimer sends the later ones.
 * Clients are stored under their timer's descriptor, which is also the epoll tag. Their sockets
 * are not watched, so a departed peer is noticed when a send fails.
 */
#include "Yardstick.h"

#include "MonotonicClock.h"
#include "YardstickLine.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <chrono>

namespace {
// Both tags lie far above any descriptor number, so they can share the 64-bit field with the timer
// descriptors.
constexpr std::uint64_t listenTag = ~0ULL;
constexpr std::uint64_t signalTag = ~0ULL - 1;

double wallMjd() {
    using namespace std::chrono;
    // Read from the system clock, so the stamp follows changes of the wall time, while the
    // schedule runs on the monotonic clock. 129,600,000 ms since the epoch are 1.5 days and give
    // 40588.5.
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<double>(ms) / 86400000.0 + 40587.0;
}

// Splits 2,500,000,000 ns into 2 s and 500,000,000 ns; the timer calls reject a nanosecond part of
// a full second or more.
timespec toTimespec(std::int64_t ns) {
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}
} // namespace

Yardstick::Yardstick(std::uint16_t port, int periodMs) : port(port), periodMs(periodMs) {}

Yardstick::~Yardstick() {
    for (auto& [timerfd, c] : clients) {
        ::close(timerfd);
        ::close(c.fd);
    }
    for (int fd : {listenfd, epfd, sigfd}) {
        if (fd >= 0)
            ::close(fd);
    }
}

// A false return leaves the descriptors opened so far in the members, and the destructor closes
// them.
bool Yardstick::listen() {
    listenfd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenfd < 0)
        return false;
    // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listenfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenfd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenfd, 1) != 0)
        return false;

    epfd = ::epoll_create1(EPOLL_CLOEXEC);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    // Blocked here, delivered through the descriptor: the loop ends cleanly on either signal.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    sigfd = ::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    if (epfd < 0 || sigfd < 0)
        return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = listenTag;
    ::epoll_ctl(epfd, EPOLL_CTL_ADD, listenfd, &ev);
    ev.data.u64 = signalTag;
    ::epoll_ctl(epfd, EPOLL_CTL_ADD, sigfd, &ev);
    return true;
}

void Yardstick::run(double maxSeconds) {
    const std::int64_t end = MonotonicClock::nowNs() + static_cast<std::int64_t>(maxSeconds * 1e9);
    std::array<epoll_event, 256> events;
    for (;;) {
        const std::int64_t left = end - MonotonicClock::nowNs();
        if (left <= 0)
            return;
        // The added 1 rounds up: with 0.4 ms left the timeout is 1 ms, not 0, which would make the
        // loop spin. A failed wait returns -1, skips the loop below and leads back to the time
        // check.
        const int n =
            ::epoll_wait(epfd, events.data(), static_cast<int>(events.size()),
                         static_cast<int>(std::min<std::int64_t>(left / 1'000'000 + 1, 1000)));
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == signalTag)
                return;
            // One accept per event is enough: the listener is level-triggered, so a connection
            // still waiting is reported again.
            if (tag == listenTag)
                acceptOne();
            else
                onTimer(static_cast<int>(tag));
        }
    }
}

void Yardstick::acceptOne() {
    const int fd = ::accept4(listenfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    const int timerfd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerfd < 0) {
        ::close(fd);
        return;
    }
    // Creates the entry. The key is unique while the timer is open, and drop erases the entry
    // along with closing it, so a reused number starts with a fresh client.
    Client& c = clients[timerfd];
    c.fd = fd;
    c.timerfd = timerfd;
    // The first line at once; t1 is the moment just after it. Line n (n >= 2) is due at
    // t1 + (n-2)·T: an absolute periodic timer starting at t1 fires exactly then.
    if (!sendLine(c)) {
        drop(timerfd);
        return;
    }
    const std::int64_t t1 = MonotonicClock::nowNs();
    itimerspec schedule{};
    // t1 has passed by the time the timer is set, and an absolute time in the past fires at once.
    // The second line therefore follows the first directly, and the later ones keep to t1 plus
    // whole periods.
    schedule.it_value = toTimespec(t1);
    schedule.it_interval = toTimespec(static_cast<std::int64_t>(periodMs) * 1'000'000);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = static_cast<std::uint64_t>(timerfd);
    if (::timerfd_settime(timerfd, TFD_TIMER_ABSTIME, &schedule, nullptr) != 0 ||
        ::epoll_ctl(epfd, EPOLL_CTL_ADD, timerfd, &ev) != 0)
        drop(timerfd);
}

void Yardstick::onTimer(int timerfd) {
    const auto it = clients.find(timerfd);
    if (it == clients.end())
        return;
    std::uint64_t expirations = 0;
    // The read returns the number of periods since the last read and resets it: after a stall of
    // three periods it is 3. The descriptor is non-blocking, so with nothing due the read fails
    // and the call ends.
    if (::read(timerfd, &expirations, sizeof expirations) != sizeof expirations)
        return;
    // Behind (the machine was busy): send every line that is due, none is skipped.
    for (std::uint64_t k = 0; k < expirations; ++k) {
        if (!sendLine(it->second)) {
            // Erases the entry that `it` points to, so the loop must not go on.
            drop(timerfd);
            return;
        }
    }
}

bool Yardstick::sendLine(Client& c) {
    // Counted before the send, so a line lost to a full buffer shows as a gap in the numbers the
    // client receives.
    ++c.samplecount;
    std::uniform_int_distribution<int> step(1, 32767);
    // The step lies strictly between -1 and 1 and is symmetric about 0: a draw of 1 gives about
    // -0.99994, 16384 gives 0 and 32767 about +0.99994.
    c.walk += static_cast<double>(2 * step(engine)) * (1.0 / 32768) - 1.0;
    char line[YardstickLine::capacity];
    const std::size_t len = YardstickLine::format(line, wallMjd(), c.samplecount, c.walk);
    const ssize_t sent = ::send(c.fd, line, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A full send buffer loses the line, as in the program; only a gone peer ends the client.
    return sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void Yardstick::drop(int timerfd) {
    const auto it = clients.find(timerfd);
    if (it == clients.end())
        return;
    ::epoll_ctl(epfd, EPOLL_CTL_DEL, timerfd, nullptr);
    ::close(timerfd);
    ::close(it->second.fd);
    // Comes last because the socket to close is read from this entry.
    clients.erase(it);
}

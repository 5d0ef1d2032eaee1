/*
 * Opens non-blocking TCP connections one by one and time-stamps the lines they deliver, all from
 * one epoll loop. startConnect registers a socket under its index in clients, pollOnce hands
 * events to onEvent, and takeLines cuts the bytes into lines and updates the record. connectAll
 * waits through the same pollOnce, so clients already connected keep being read while later ones
 * join. A descriptor of -1 marks a record without a socket.
 */
#include "LoadClient.h"

#include "SampleLineCheck.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace {
constexpr std::int64_t firstLineWaitNs = 3'000'000'000; // then the next client starts anyway
constexpr std::int64_t retryNs = 50'000'000;            // after a refused connection
constexpr std::size_t maxPartial = 4096;                // a "line" longer than this is garbage
} // namespace

LoadClient::LoadClient(std::string host, std::uint16_t port, int count)
    : host(std::move(host)), port(port), clients(static_cast<std::size_t>(count)) {
    epfd = epoll_create1(EPOLL_CLOEXEC);
    if (epfd < 0)
        throw std::runtime_error("epoll_create1 failed");
}

LoadClient::~LoadClient() {
    closeAll();
    if (epfd >= 0)
        ::close(epfd);
}

int LoadClient::connectAll(std::int64_t deadlineNs) {
    int connected = 0;
    for (ClientRecord& c : clients) {
        std::int64_t started = MonotonicClock::nowNs();
        bool begun = startConnect(c);
        while (!c.connected) {
            const std::int64_t now = MonotonicClock::nowNs();
            if (now >= deadlineNs)
                return connected;
            // A negative fd after a successful start means onEvent dropped the connection during a
            // poll. The pause before the retry is itself a poll, so traffic of other clients can
            // end it before the 50 ms are over.
            if (!begun || c.fd < 0) {
                // Refused (the server is not listening yet) or reset: try again shortly.
                pollOnce(static_cast<int>(retryNs / 1'000'000));
                begun = startConnect(c);
                // The wait for the first line counts from the latest attempt, not from the first
                // one.
                started = MonotonicClock::nowNs();
                continue;
            }
            // A slow client keeps its socket and its epoll entry, so its first line can still come
            // in while later clients connect.
            if (now - started >= firstLineWaitNs) {
                ++slow;
                break;
            }
            pollOnce(10);
        }
        if (c.connected)
            ++connected;
    }
    // Clients that were slow may have been served since.
    connected = 0;
    for (const ClientRecord& c : clients)
        connected += c.connected ? 1 : 0;
    return connected;
}

bool LoadClient::startConnect(ClientRecord& c) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        ::close(fd);
        throw std::runtime_error("bad IPv4 address: " + host);
    }
    // A non-blocking connect normally reports EINPROGRESS; its outcome arrives later as an event.
    // epoll reports EPOLLERR and EPOLLHUP without being asked, so a refusal reaches onEvent too.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    // The index stays valid because the vector gets its full size in the constructor and is not
    // resized afterwards.
    ev.data.u64 = static_cast<std::uint64_t>(&c - clients.data());
    if (::epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        ::close(fd);
        return false;
    }
    c.fd = fd;
    return true;
}

void LoadClient::pollOnce(int timeoutMs) {
    std::array<epoll_event, 256> events;
    const int n = ::epoll_wait(epfd, events.data(), static_cast<int>(events.size()), timeoutMs);
    // A timeout and an interrupted wait are treated alike: the callers loop on the clock and poll
    // again.
    if (n <= 0)
        return;
    for (int i = 0; i < n; ++i) {
        // One reading per event: the moment the data was seen, before any parsing.
        const std::int64_t now = MonotonicClock::nowNs();
        onEvent(clients[events[i].data.u64], events[i].events, now);
    }
}

void LoadClient::onEvent(ClientRecord& c, std::uint32_t events, std::int64_t now) {
    if (c.fd < 0)
        return;
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        std::array<char, 65536> buf;
        const ssize_t got = ::read(c.fd, buf.data(), buf.size());
        if (got > 0) {
            takeLines(c, buf.data(), static_cast<std::size_t>(got), now);
            return; // level-triggered: anything left, and a close after it, is reported again
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // End of stream, refusal or reset.
        if (c.connected)
            c.closedByPeer = true;
        // Sets fd to -1, which makes connectAll try again if this client is still waiting for its
        // first line.
        dropConnection(c);
    }
}

// With "ab" held over, a chunk "c\nde" completes the line "abc" and leaves "de" for the next read.
// Lines completed by the same chunk share one arrival time.
void LoadClient::takeLines(ClientRecord& c, const char* data, std::size_t size, std::int64_t now) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != '\n')
            continue;
        c.partial.append(data + begin, i - begin); // the line without its '\n'
        begin = i + 1;
        c.arrivals.push_back(now);
        c.connected = true;
        const int key = SampleLineCheck::key(c.partial);
        if (key == 0) {
            ++c.malformed;
        } else {
            // lastKey starts at 0, which cannot equal a key that gets here, so the first good line
            // is no break. A malformed line leaves lastKey alone, so the next good one is compared
            // with the last good one.
            if (c.lastKey == key)
                ++c.keyBreaks;
            c.lastKey = key;
        }
        c.partial.clear();
    }
    c.partial.append(data + begin, size - begin);
    if (c.partial.size() > maxPartial) {
        ++c.malformed;
        c.partial.clear();
    }
}

void LoadClient::dropConnection(ClientRecord& c) {
    // Makes a second call harmless, as when the destructor runs after the caller has already used
    // closeAll.
    if (c.fd < 0)
        return;
    ::epoll_ctl(epfd, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
}

void LoadClient::closeAll() {
    for (ClientRecord& c : clients)
        dropConnection(c);
}

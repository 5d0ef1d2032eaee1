#pragma once

#include "ClientRecord.h"
#include "MonotonicClock.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Connects clients to the server one after another and records, on one thread with epoll,
// when every complete line arrives.
class LoadClient {
public:
    LoadClient(std::string host, std::uint16_t port, int clients);
    ~LoadClient();
    LoadClient(const LoadClient&) = delete;
    LoadClient& operator=(const LoadClient&) = delete;

    // Connects the clients one at a time: the next one starts once the previous one has its
    // first line (the server's listen backlog is 1), or after a few seconds without it.
    // Returns the number of clients that have received a line by `deadlineNs`.
    int connectAll(std::int64_t deadlineNs);
    // Reads whatever arrives until the monotonic clock reaches `endNs`; calls `tick` about
    // once per second.
    template <typename Tick> void runUntil(std::int64_t endNs, Tick tick);
    void closeAll();

    const std::vector<ClientRecord>& records() const { return clients; }
    int slowConnects() const { return slow; }

private:
    bool startConnect(ClientRecord& c);
    void pollOnce(int timeoutMs);
    void onEvent(ClientRecord& c, std::uint32_t events, std::int64_t now);
    void takeLines(ClientRecord& c, const char* data, std::size_t size, std::int64_t now);
    void dropConnection(ClientRecord& c);

    std::string host;
    std::uint16_t port;
    std::vector<ClientRecord> clients;
    int epfd = -1;
    int slow = 0;
};

template <typename Tick> void LoadClient::runUntil(std::int64_t endNs, Tick tick) {
    std::int64_t nextTick = 0;
    for (;;) {
        const std::int64_t now = MonotonicClock::nowNs();
        if (now >= endNs)
            return;
        if (now >= nextTick) {
            tick();
            nextTick = now + 1'000'000'000;
        }
        const std::int64_t untilNext = std::min(endNs, nextTick) - now;
        pollOnce(static_cast<int>(untilNext / 1'000'000) + 1);
    }
}

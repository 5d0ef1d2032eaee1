#pragma once

#include <cstdint>
#include <random>
#include <unordered_map>

// The best this machine can do: one thread, epoll, and one absolute-time timerfd per client,
// so line n goes out at t1 + (n-2)·T with no drift. Same pacing rules and line length as the
// program; used only as a measure for it.
class Yardstick {
public:
    Yardstick(std::uint16_t port, int periodMs);
    ~Yardstick();
    Yardstick(const Yardstick&) = delete;
    Yardstick& operator=(const Yardstick&) = delete;

    // Listens on 127.0.0.1 with a backlog of 1, as the program does. False if it cannot.
    bool listen();
    // Serves clients until SIGINT or SIGTERM, or until `maxSeconds` have passed.
    void run(double maxSeconds);

private:
    struct Client {
        int fd = -1;
        int timerfd = -1;
        std::int64_t samplecount = 0;
        double walk = 0.0;
    };

    void acceptOne();
    // Writes one line; false once the connection is gone.
    bool sendLine(Client& c);
    void onTimer(int timerfd);
    void drop(int timerfd);

    std::uint16_t port;
    int periodMs;
    int listenfd = -1;
    int epfd = -1;
    int sigfd = -1;
    std::unordered_map<int, Client> clients; // by timerfd
    std::mt19937 engine;
};

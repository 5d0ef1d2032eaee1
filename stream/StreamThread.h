#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The thread a stream runs on: a plain std::thread that runs one body once, which its owner can
// wait for, with a bound. It runs no event loop, so it takes no event dispatcher and no
// descriptor.
class StreamThread {
public:
    // Makes the thread that runs a body; throws std::system_error when it cannot.
    using Launch = std::function<std::thread(std::function<void()>)>;

    StreamThread() = default;
    // Waits for a body that still runs: its owner asks it to end first.
    ~StreamThread();
    StreamThread(const StreamThread&) = delete;
    StreamThread& operator=(const StreamThread&) = delete;

    // Runs `body` on a thread made by `launch`, at most once. False when the system could not
    // make it.
    bool start(const Launch& launch, std::function<void()> body);
    // True from the return of a successful start() until the body has returned.
    bool isRunning() const { return running.load(); }
    // Waits until the body has returned, up to `timeoutMs` (-1: no limit). True when it has.
    bool wait(int timeoutMs = -1);
    bool wasStarted() const { return thread.joinable(); }

private:
    std::thread thread;
    std::atomic<bool> running{false};
    std::mutex endedMutex; // with `ended`, lets wait() sleep until the body has returned
    std::condition_variable ended;
};

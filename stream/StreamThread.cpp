/*
 * Runs one body on a launched thread and keeps a flag, cleared under a mutex when the body ends,
 * that a bounded wait sleeps on before it joins.
 */
#include "StreamThread.h"

#include <chrono>
#include <system_error>

StreamThread::~StreamThread() {
    if (thread.joinable())
        thread.join();
}

bool StreamThread::start(const Launch& launch, std::function<void()> body) {
    if (thread.joinable() || running.load())
        return false;
    // Set before the launch: a short body may end before launch() returns, and a store after that
    // would leave the flag true for good.
    running.store(true);
    try {
        thread = launch([this, body = std::move(body)] {
            body();
            {
                std::lock_guard<std::mutex> lock(endedMutex);
                running.store(false);
            }
            ended.notify_all();
        });
    } catch (const std::system_error&) {
        running.store(false);
        return false;
    }
    return true;
}

bool StreamThread::wait(int timeoutMs) {
    {
        std::unique_lock<std::mutex> lock(endedMutex);
        const auto done = [this] { return !running.load(); };
        if (timeoutMs < 0)
            ended.wait(lock, done);
        else if (!ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), done))
            return false;
    }
    if (thread.joinable())
        thread.join(); // the body has returned: only the thread's exit is left
    return true;
}

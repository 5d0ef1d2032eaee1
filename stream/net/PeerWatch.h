#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// Notices, for every connection handed to it, when the peer has gone: its end of the stream or a
// reset. One thread watches them all, reads and drops what they send (a stream never interprets
// it) and calls the connection's callback. A stream that waits for its next line, for the end of
// a pause or a stall, or for the clock would otherwise learn of a departed client only at its
// next write, and hold its thread and descriptor until then.
class PeerWatch {
public:
    // How long one look at the connections lasts; a change in them is seen within it.
    static constexpr int periodMs = 50;

    PeerWatch();
    ~PeerWatch();
    PeerWatch(const PeerWatch&) = delete;
    PeerWatch& operator=(const PeerWatch&) = delete;

    // Watches `socket` until remove(); `gone` is called once, on the watch's thread, when its
    // peer has gone (it must only note that and wake its stream). Any thread.
    void add(qintptr socket, std::function<void()> gone);
    // Stops watching `socket`; once this returns, the watch no longer touches it, so it may be
    // closed. Any thread.
    void remove(qintptr socket);

private:
    void run();

    std::mutex mutex; // guards everything below
    std::condition_variable changed;
    std::map<qintptr, std::function<void()>> watched;
    bool stopping = false;
    std::thread thread;
};

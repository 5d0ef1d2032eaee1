#include "PeerWatch.h"

#include "NativeSocket.h"

#include <vector>

namespace {

// What is read from one connection at one look; a client that sends more is read again at the
// next.
constexpr qint64 readPerLook = 1 << 16;

} // namespace

PeerWatch::PeerWatch() : thread([this] { run(); }) {}

PeerWatch::~PeerWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

void PeerWatch::add(qintptr socket, std::function<void()> gone) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        watched[socket] = std::move(gone);
    }
    changed.notify_all();
}

void PeerWatch::remove(qintptr socket) {
    // The lock is held while a connection is read, so that none is read once it is left.
    std::lock_guard<std::mutex> lock(mutex);
    watched.erase(socket);
}

void PeerWatch::run() {
    std::vector<qintptr> sockets;
    std::vector<char> ready;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return stopping || !watched.empty(); });
            if (stopping)
                return;
            sockets.clear();
            for (const auto& entry : watched)
                sockets.push_back(entry.first);
        }
        // Without the lock: a connection left meanwhile may be closed, and its number even
        // taken by a new one; whether it is still watched is asked again before it is read.
        NativeSocket::pollReadable(sockets, ready, periodMs);
        for (size_t i = 0; i < sockets.size(); ++i) {
            if (!ready[i])
                continue;
            std::lock_guard<std::mutex> lock(mutex);
            const auto it = watched.find(sockets[i]);
            if (it == watched.end())
                continue;
            bool ended = false;
            NativeSocket::discardReceived(it->first, readPerLook, ended);
            if (ended) {
                const std::function<void()> gone = std::move(it->second);
                watched.erase(it);
                gone();
            }
        }
    }
}

/*
 * Passes fired faults between threads under one mutex, and wakes the reader only when the queue
 * goes from empty to not empty.
 */
#include "FaultEventQueue.h"

#include <utility>

void FaultEventQueue::push(const FaultEvent& event) {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++pushed;
        if (waiting.size() >= maxWaiting) {
            ++dropped;
            return;
        }
        first = waiting.empty();
        waiting.push_back(event);
    }
    // Called with the lock released, so a reader that wakes at once does not block on this push.
    if (first)
        wake();
}

std::vector<FaultEvent> FaultEventQueue::takeAll(quint64& lost) {
    std::lock_guard<std::mutex> lock(mutex);
    lost = std::exchange(dropped, 0);
    return std::exchange(waiting, {});
}

quint64 FaultEventQueue::total() const {
    std::lock_guard<std::mutex> lock(mutex);
    return pushed;
}

void FaultEventQueue::clearCount() {
    std::lock_guard<std::mutex> lock(mutex);
    pushed = 0;
}

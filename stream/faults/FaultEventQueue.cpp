#include "FaultEventQueue.h"

#include <utility>

void FaultEventQueue::push(const FaultEvent& event) {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++pushed;
        if (waiting.size() >= maxWaiting)
            return;
        first = waiting.empty();
        waiting.push_back(event);
    }
    if (first)
        wake();
}

std::vector<FaultEvent> FaultEventQueue::takeAll() {
    std::lock_guard<std::mutex> lock(mutex);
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

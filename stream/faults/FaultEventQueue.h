#pragma once

#include "LineFault.h"

#include <QtGlobal>

#include <functional>
#include <mutex>
#include <vector>

// A fault that fired on a line of a connection.
struct FaultEvent {
    int faultId = 0;
    LineFault::Kind kind = LineFault::Kind::Drop;
    quint64 connection = 0; // its number, in the order of acceptance from 1
    quint16 port = 0;       // the client's port
    quint64 line = 0;       // from 1
};

// Carries the faults that fire from the client threads to the GUI thread. A client thread never
// calls into the GUI thread: it queues the event, and the push that finds the queue empty makes
// the one wake-up the reader needs. Bounded: beyond maxWaiting unread events, further ones are
// only counted.
class FaultEventQueue {
public:
    static constexpr size_t maxWaiting = 100000;

    // `wake` is called on the pushing thread; it must only post something to the reader.
    explicit FaultEventQueue(std::function<void()> wake) : wake(std::move(wake)) {}
    FaultEventQueue(const FaultEventQueue&) = delete;
    FaultEventQueue& operator=(const FaultEventQueue&) = delete;

    // Any thread.
    void push(const FaultEvent& event);
    // The events in the order they were pushed; the queue is empty afterwards. `lost`: the
    // events let go for want of room since the last take.
    std::vector<FaultEvent> takeAll(quint64& lost);
    // Every event pushed since the start or clearCount(), those let go for want of room
    // included.
    quint64 total() const;
    // Starts the count of total() again at 0.
    void clearCount();

private:
    const std::function<void()> wake;
    mutable std::mutex mutex;
    std::vector<FaultEvent> waiting;
    quint64 pushed = 0;
    quint64 dropped = 0; // since the last take
};

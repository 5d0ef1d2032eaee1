#pragma once

#include "SampleGenerator.h"
#include "StreamClock.h"
#include "StreamSchedule.h"
#include "ThreadWaker.h"

#include <QByteArray>
#include <QThread>

#include <atomic>

class StreamSocketDevice;

// Serves one accepted connection on a thread of its own: writes a sample line whenever one is
// due, produces nothing while paused, learns the peer's port and ends once the connection is
// gone. The GUI thread and this thread share only the atomic fields below.
class ClientSocket : public QThread {
public:
    // What run() keeps from one pass to the next.
    struct PassState {
        double walk = 0.0;
        StreamSchedule schedule;
        qint64 passBeganUs = 0; // monotonic time at which the current pass began
    };

    ClientSocket(qintptr socketfd, int datarate, StreamClock& clock = StreamClock::system(),
                 SampleGenerator& generator = SampleGenerator::shared());
    ~ClientSocket() override;

    // Stores from the GUI thread. Use these rather than storing into the fields: they wake a
    // thread that sleeps until the pause ends.
    void setDatarate(int ms);
    void setPaused(bool p);
    // Ends the thread at its next loop head, waking it if it sleeps. The connection is closed.
    void requestStop();

    // One pass, from reading the clock to scheduling the next line; writes at most one line.
    void sendPass(StreamSocketDevice& device, PassState& state);
    // The sleep between passes, one wake-up: until the later of 500 µs after the pass began
    // (monotonic) and the next due time (wall clock); or, while a due line waits for the pause
    // to end, until then. A stop or a wall clock set forward ends a wait for the due time early;
    // the pass still lasts its 500 µs.
    void waitForNextPass(const PassState& state);

    // One line for `walk`, stamped with the clock's current time.
    QByteArray makeline(double walk) const;

    // Lines the connection has taken whole so far; safe to read from any thread.
    quint64 linesSent() const { return linessent.load(std::memory_order_relaxed); }

    // Shared with the GUI thread.
    std::atomic<qint16> datarate;      // period in ms; written by the GUI thread
    std::atomic<quint16> peerport{0};  // 0 until learnt; written by this thread
    std::atomic<bool> sockopen{true};  // device open as last seen; written by this thread
    std::atomic<bool> sockvalid{true}; // device valid as last seen; written by this thread
    std::atomic<bool> paused{false};   // written by the GUI thread

    static constexpr int passSleepUs = 500;

protected:
    void run() override;

private:
    bool shouldStop() const { return stopping.load(); }

    StreamSocketDevice* sockdev = nullptr; // valid only inside run()
    const qintptr socketfd;
    qint64 samplecount = 0; // send passes so far; its parity picks the key

    StreamClock& clock;
    SampleGenerator& generator;

    std::atomic<bool> stopping{false};
    std::atomic<quint64> linessent{0}; // written by this thread only
    ThreadWaker waker;                 // where run() sleeps between passes
};

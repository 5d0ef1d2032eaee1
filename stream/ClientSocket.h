#pragma once

#include "ConnectionFaults.h"
#include "SampleGenerator.h"
#include "StreamClock.h"
#include "StreamSchedule.h"
#include "StreamSocketDevice.h"
#include "SystemStreamClock.h"
#include "ThreadWaker.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Serves one accepted connection on a thread of its own: writes a sample line whenever one is
// due, produces nothing while paused, learns the peer's port and ends once the connection is
// gone. The GUI thread and this thread share only the atomic fields below, through the
// accessors.
//
// The thread is a plain std::thread: it runs no event loop, so it takes no event dispatcher
// and no descriptor beyond the connection's own.
class ClientSocket {
public:
    // What run() keeps from one pass to the next.
    struct PassState {
        double walk = 0.0;
        StreamSchedule schedule;
        qint64 passBeganUs = 0; // monotonic time at which the current pass began
        // What the connection has not taken yet; it goes before anything else. On the real
        // clock the rest of one line the connection took only in part, never more; on a clock
        // that keeps every line, the lines due at once, up to batchBytes and one line.
        QByteArray heldLine;

        // The faults' part, untouched while none is aimed at the connection.
        // What they do to the next line, decided before it is drawn; kept while a stall that
        // fired on it holds it back.
        std::optional<LineDecision> decided;
        // The stall holding the stream, and the stream's time at which it ends.
        std::shared_ptr<LineFault> stall;
        qint64 stallEndsMs = 0;
        // Lines a delay holds back, in the order they leave.
        struct Delayed {
            qint64 leaveMs;
            std::shared_ptr<LineFault> delay;
            LineDecision::Outcome out;
        };
        std::deque<Delayed> delayed;
        // Once a fault has ended the connection: no line is drawn any more, the delayed ones
        // leave, then the connection ends.
        LineDecision::Ending ending = LineDecision::Ending::None;
    };

    // Owns `socketfd` from here on: run() closes it as it ends, the destructor if it never ran.
    ClientSocket(qintptr socketfd, int datarate, StreamClock& clock = SystemStreamClock::shared(),
                 SampleGenerator& generator = SampleGenerator::shared());
    // With a clock and a generator of its own (either may be null: the shared one serves).
    ClientSocket(qintptr socketfd, int datarate, std::unique_ptr<StreamClock> ownClock,
                 std::unique_ptr<SampleGenerator> ownGenerator,
                 StreamClock& sharedClock = SystemStreamClock::shared(),
                 SampleGenerator& sharedGenerator = SampleGenerator::shared());
    // Stops and waits for a thread that still runs.
    virtual ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // Starts the thread, at most once. False when the system could not create it; the object
    // then holds the connection until it is destroyed.
    bool start();
    // True from the return of a successful start() until run() has returned.
    bool isRunning() const { return running.load(); }
    // Waits until run() has returned, up to `timeoutMs` (-1: no limit). True when it has.
    bool wait(int timeoutMs = -1);
    // Ends the thread at its next loop head, waking it if it sleeps. The stream ends in order
    // (StreamSocketDevice::closeInOrder), which may take up to its bound.
    void requestStop();

    // GUI thread side. setPaused() wakes the thread, which may sleep until the pause ends (and
    // tells the clock of a resume); setDatarate() does not: a new period is read only when the
    // next due time is computed.
    void setDatarate(int ms);
    void setPaused(bool p);
    qint16 currentDatarate() const { return datarate.load(); }
    bool isPaused() const { return paused.load(); }
    // What the thread has seen: 0 until the peer's port is learnt; whether the device was open
    // and valid at the last send pass.
    quint16 peerPort() const { return peerport.load(); }
    bool isSocketOpen() const { return sockopen.load(); }
    bool isSocketValid() const { return sockvalid.load(); }

    // One pass, from reading the clock to scheduling the next line: finishes the line held from
    // an earlier pass, then writes at most one new line.
    void sendPass(StreamSocketDevice& device, PassState& state);
    // The sleep between passes, one wake-up: until the later of 500 µs after the pass began
    // (monotonic) and the next due time (wall clock); or, while a due line waits for the pause
    // to end, until then. While a line is held, no sleep lasts beyond heldLineRetryMs. A stop
    // or a wall clock set forward ends a wait for the due time early; the pass still lasts its
    // 500 µs. On a clock that keeps every line, the wait is for `device` to take what is held,
    // or for the clock to move once nothing more is due.
    void waitForNextPass(StreamSocketDevice& device, const PassState& state);

    // One line for `walk`, stamped with the clock's current time.
    QByteArray makeline(double walk) const;

    // Lines the connection has taken whole so far, a held line once its rest has gone; safe to
    // read from any thread.
    quint64 linesSent() const { return linessent.load(std::memory_order_relaxed); }
    // Bytes the connection has taken so far; safe to read from any thread.
    quint64 bytesSent() const { return bytessent.load(std::memory_order_relaxed); }
    // The clock's time up to which the stream has written every line due, or -1 (see
    // StreamClock::settledAt()).
    qint64 settledAt() const { return clock.settledAt(); }

    // The faults aimed at this connection.
    ConnectionFaults& faults() { return faultstate; }
    const ConnectionFaults& faults() const { return faultstate; }
    // Ends the thread's current sleep, so that it looks at its faults again (a cleared stall).
    void wake() { waker.wake(); }

    static constexpr int passSleepUs = 500;
    // How often the rest of a held line is offered to the connection while no line is due.
    static constexpr int heldLineRetryMs = 10;
    // On a clock that keeps every line: the lines due at once go out together up to this size,
    // and a connection that cannot take them is looked at again this often (to see a stop).
    static constexpr qsizetype batchBytes = 32768;
    static constexpr int writableWaitMs = 50;
    // A time never reached.
    static constexpr qint64 never = std::numeric_limits<qint64>::max();
    // The longest single sleep on the real clock while nothing has a time to wait for.
    static constexpr qint64 longestWaitMs = 60000;

protected:
    // Creates the thread that runs `body`; throws std::system_error when it cannot. Tests
    // override it to make creation fail.
    virtual std::thread launch(std::function<void()> body);

private:
    void run();
    bool shouldStop() const { return stopping.load(); }
    // The ways bytes go out: what is held (the rest of a line begun, or a batch), and a new
    // line.
    void writeHeld(StreamSocketDevice& device, PassState& state);
    void writeNewLine(StreamSocketDevice& device, PassState& state, const QByteArray& line);
    bool batchTakesALine(StreamSocketDevice& device, PassState& state);
    void waitKeepingEveryLine(StreamSocketDevice& device, const PassState& state);

    // The faults' steps, one concern each: whether a stall still holds the stream; what the
    // faults do to the next line (false while a stall that fired on it holds it back); the
    // line as the faults make it, now or delayed; the delayed lines whose time has come;
    // writing what a fault made, in pieces or not, and ending the connection as it says.
    bool stallHolds(PassState& state);
    bool lineDue(PassState& state);
    std::optional<LineDecision> decideLine(PassState& state);
    void sendFaulted(StreamSocketDevice& device, PassState& state, const QByteArray& line,
                     const LineDecision& decision, qint64 dueMs);
    void releaseDelayed(StreamSocketDevice& device, PassState& state);
    void writeOut(StreamSocketDevice& device, PassState& state, const LineDecision::Outcome& out);
    void writeSliced(StreamSocketDevice& device, PassState& state,
                     const LineDecision::Outcome& out);
    void resetConnection(StreamSocketDevice& device, PassState& state);
    // When the next line may be drawn (the pause aside): never once a fault has ended the
    // stream, at the end of a stall that holds it, otherwise when it is due.
    qint64 nextLineMs(const PassState& state) const;
    // The earlier of the next line and the first delayed line.
    qint64 nextEventMs(const PassState& state) const;
    bool endedByFault(const PassState& state) const {
        return state.ending != LineDecision::Ending::None && state.delayed.empty();
    }
    // Writes all of `data`, waiting for the connection as long as it takes (on a clock that
    // keeps every line); returns what is left when the connection ended or a stop came.
    QByteArray writeWhole(StreamSocketDevice& device, const QByteArray& data);
    // Counts what the connection took of `data`.
    void counted(const char* data, qint64 taken);
    // Sleeps `us` of real time, whatever the stream's clock, ended early by a stop.
    void sleepRealUs(int us) const;

    // Shared with the GUI thread.
    std::atomic<qint16> datarate;      // period in ms; written by the GUI thread
    std::atomic<quint16> peerport{0};  // 0 until learnt; written by this thread
    std::atomic<bool> sockopen{true};  // device open as last seen; written by this thread
    std::atomic<bool> sockvalid{true}; // device valid as last seen; written by this thread
    std::atomic<bool> paused{false};   // written by the GUI thread

    StreamSocketDevice sockdev; // the connection, owned from construction; run() closes it
    qint64 samplecount = 0;     // send passes so far; its parity picks the key

    std::unique_ptr<StreamClock> ownclock;         // null when the shared clock serves
    std::unique_ptr<SampleGenerator> owngenerator; // null when the shared generator serves
    StreamClock& clock;
    SampleGenerator& generator;

    std::atomic<bool> stopping{false};
    ThreadWaker waker; // where run() sleeps between passes

    std::thread thread;
    std::atomic<bool> running{false};
    std::mutex endedMutex; // with `ended`, lets wait() sleep until run() has returned
    std::condition_variable ended;
    std::atomic<quint64> linessent{0}; // written by this thread only
    std::atomic<quint64> bytessent{0}; // written by this thread only
    ConnectionFaults faultstate;
};

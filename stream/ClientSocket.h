#pragma once

#include "ConnectionFaults.h"
#include "ConnectionId.h"
#include "Datarate.h"
#include "LineSource.h"
#include "Outbox.h"
#include "SampleGenerator.h"
#include "StreamClock.h"
#include "StreamFaults.h"
#include "StreamSchedule.h"
#include "StreamSocketDevice.h"
#include "StreamThread.h"
#include "SystemStreamClock.h"
#include "ThreadWaker.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

class FaultEventQueue;
class PeerWatch;

// Serves one accepted connection on a thread of its own: takes a line from its source whenever
// one is due, hands it to the outbox (after what the faults make of it), produces nothing while
// paused, and ends once the connection is gone, a fault ends it or the source has no more lines.
// The GUI thread and this thread share only the atomic fields below, through the accessors, and
// the faults (ConnectionFaults).
//
// The thread is a plain std::thread: it runs no event loop, so it takes no event dispatcher
// and no descriptor beyond the connection's own.
class ClientSocket {
public:
    // How a stream is made.
    struct Setup {
        ConnectionId id;
        int datarate = Datarate::startMs;
        // Where its lines come from; null: the walks, drawn from the shared generator.
        std::unique_ptr<LineSource> source;
        // Its clock: one of its own, or one of the caller's that outlives the stream; neither:
        // the system clock.
        std::unique_ptr<StreamClock> clock;
        StreamClock* callersClock = nullptr;
        Outbox::Policy delivery = Outbox::Policy::DropWhileBehind;
        // Faults: the seed of their draws and where the ones that fire are reported (may be
        // null).
        quint32 faultSeed = 0;
        FaultEventQueue* faultEvents = nullptr;
        // Tells the stream when its client has gone, whatever it is doing (may be null: then a
        // later write does).
        PeerWatch* peerWatch = nullptr;
        // Called on the stream's thread whenever it has written everything due up to the time
        // its clock has reached and waits for the clock to move, and when it ends; must only
        // post something to the thread that wants to know.
        std::function<void()> progressed;

        // The walks at `datarate` on `clock`, drawn from `generator`.
        static Setup walks(int datarate, StreamClock& clock, SampleGenerator& generator);
    };

    // Owns `socketfd` from here on: run() closes it as it ends, the destructor if it never ran.
    ClientSocket(qintptr socketfd, Setup setup);
    // On a device of the caller's (tests).
    ClientSocket(std::unique_ptr<StreamSocketDevice> device, Setup setup);
    // The walks at `datarate` on `clock`, drawn from `generator`, both outliving the stream.
    ClientSocket(qintptr socketfd, int datarate, StreamClock& clock = SystemStreamClock::shared(),
                 SampleGenerator& generator = SampleGenerator::shared());
    // Stops and waits for a thread that still runs.
    virtual ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    const ConnectionId& identity() const { return id; }

    // Starts the thread, at most once. False when the system could not create it; the object
    // then holds the connection until it is destroyed.
    bool start();
    // True from the return of a successful start() until run() has returned.
    bool isRunning() const { return thread.isRunning(); }
    // Waits until run() has returned, up to `timeoutMs` (-1: no limit). True when it has.
    bool wait(int timeoutMs = -1) { return thread.wait(timeoutMs); }
    // Ends the thread at its next loop head, waking it if it sleeps. The stream ends in order
    // (StreamSocketDevice::closeInOrder), which may take up to its bound.
    void requestStop() {
        stopping.store(true);
        waker.wake();
    }

    // GUI thread side. setPaused() wakes the thread, which may sleep until the pause ends (and
    // tells the clock of a resume); setDatarate() does not: a new period is read only when the
    // next due time is computed.
    void setDatarate(int ms);
    void setPaused(bool p);
    qint16 currentDatarate() const { return datarate.load(); }
    bool isPaused() const { return paused.load(); }

    // What the thread has done: whether the stream has started (its first line was due and not
    // paused); whether it is still open (false once it has begun to end: its last bytes and the
    // end of the stream are on their way).
    bool hasStarted() const { return started.load(); }
    bool isSocketOpen() const { return sockopen.load(); }
    // Whether the stream ended because its source had no more lines.
    bool endedBySource() const { return sourceEnded.load(); }

    // One pass, from reading the clock to scheduling the next line: what is held back goes
    // first; then on the real clock at most one new line (every line due, up to
    // maxLinesPerPass, where the source says so), on a clock that keeps every line all the
    // lines due, up to a batch.
    void sendPass();
    // The sleep between passes, one wake-up: until the later of 500 µs after the pass began
    // (monotonic) and the next due time (wall clock); or, while a due line waits for the pause
    // to end, until then. While a line is held, no sleep lasts beyond heldLineRetryMs. A stop,
    // a departed client or a wall clock set forward ends a wait for the due time early; the pass
    // still lasts its 500 µs. On a clock that keeps every line, the wait is for the connection
    // to take what is held, or for the clock to move once nothing more is due.
    void waitForNextPass();
    // True once the stream has nothing more to do: stopped, its client gone, or ended by a
    // fault or by its source.
    bool isFinished() const;

    // Lines taken from the source so far (a line dropped by a fault or for want of room
    // counts, a doubled one once); safe to read from any thread.
    quint64 linesDrawn() const { return drawn.load(std::memory_order_relaxed); }
    // Lines the connection has taken whole so far, and bytes; lines dropped whole for want of
    // room (a client behind, a delay holding too much). Safe to read from any thread.
    quint64 linesSent() const { return outbox.linesTaken(); }
    quint64 bytesSent() const { return outbox.bytesTaken(); }
    quint64 linesDropped() const { return outbox.linesDropped(); }
    // The time of the clock (ms) up to which the stream has written every line due, or
    // notSettled before it first waited for the clock; safe to read from any thread.
    qint64 settledAt() const { return settled.load(); }

    // The faults aimed at this connection.
    ConnectionFaults& faults() { return faultState; }
    const ConnectionFaults& faults() const { return faultState; }
    // Ends the thread's current sleep, so that it looks at its faults again (a cleared stall).
    void wake() { waker.wake(); }

    static constexpr int passSleepUs = 500;
    // On the real clock, for a source whose lines are due closer together than a pass.
    static constexpr int maxLinesPerPass = 1024;
    // How often the rest of a held line is offered to the connection while no line is due.
    static constexpr int heldLineRetryMs = 10;
    // How long a wait for the connection to take more lasts before the stream looks again.
    static constexpr int writableWaitMs = 50;
    // On a clock that keeps every line: the send buffer the system keeps for the connection,
    // rather than growing it with what a client that does not read is given. A megabyte (the
    // system keeps about twice that) lets an advance for many clients build on while their
    // reader catches up: at 256 KB the streams waited often enough to leave a core idle, and an
    // advance for ten clients ran 7 % slower (bench/README.md).
    static constexpr int keptSendBufferBytes = 1024 * 1024;
    // A time never reached, and one before any the clock can tell.
    static constexpr qint64 never = std::numeric_limits<qint64>::max();
    static constexpr qint64 notSettled = std::numeric_limits<qint64>::min();
    // The longest single sleep on the real clock while nothing has a time to wait for.
    static constexpr qint64 longestWaitMs = 60000;

protected:
    // Creates the thread that runs `body`; throws std::system_error when it cannot. Tests
    // override it to make creation fail.
    virtual std::thread launch(std::function<void()> body);

private:
    // Why the stream ends, once it does.
    enum class Ending { None, InOrder, Reset };

    StreamClock& clock() const { return *clockInUse; }
    void run();
    void end();
    bool shouldStop() const { return stopping.load(); }
    bool waitsForReader() const { return outbox.policy() == Outbox::Policy::WaitForReader; }
    void waitKeepingEveryLine();
    // True when the next line is due (the pause aside).
    bool lineDue();
    // Takes the next line from the source and hands it on, as the faults make it.
    void takeLine();
    // The same for a line no fault can act on.
    void takePlainLine(quint64 number);
    // The same on a clock that keeps every line, with the lines due after it.
    void takeDueLines(quint64 number);
    // The source has no more lines: the stream ends in order.
    void endWithTheSource() {
        ending = Ending::InOrder;
        sourceEnded.store(true);
    }
    // Stored once: a store that other threads see in order costs more than the rest of a line's
    // bookkeeping, and this one changes only on the first line.
    void markStarted() {
        if (!started.load(std::memory_order_relaxed))
            started.store(true);
    }
    // The delayed lines whose time has come (StreamFaults::releaseDelayed).
    void releaseDelayed();
    // When the next line may be taken (the pause aside): never once the stream is ending, at
    // the end of a stall that holds it, otherwise when it is due. µs.
    qint64 nextLineUs() const;
    // The earlier of the next line and the first delayed line. µs.
    qint64 nextEventUs() const;
    // Marks the stream as having written all that is due and tells whoever wants to know.
    void settle();

    // Shared with the GUI thread.
    std::atomic<qint16> datarate;            // period in ms; written by the GUI thread
    std::atomic<bool> paused{false};         // written by the GUI thread
    std::atomic<bool> started{false};        // written by this thread
    std::atomic<bool> sockopen{true};        // written by this thread
    std::atomic<bool> sourceEnded{false};    // written by this thread
    std::atomic<bool> peerGone{false};       // written by the peer watch
    std::atomic<quint64> drawn{0};           // written by this thread
    std::atomic<qint64> settled{notSettled}; // written by this thread

    const ConnectionId id;
    std::unique_ptr<StreamSocketDevice> sockdev; // the connection; run() ends it
    std::unique_ptr<LineSource> source;
    std::unique_ptr<StreamClock> ownClock; // null when another clock serves
    StreamClock* const clockInUse;
    PeerWatch* peerWatch;
    const std::function<void()> progressed;

    ConnectionFaults faultState;

    // This thread's own.
    Outbox outbox;
    StreamFaults lineFaults;
    StreamSchedule schedule;
    qint64 passBeganUs = 0; // monotonic time at which the current pass began
    Ending ending = Ending::None;
    QByteArray scratch; // the line being built, when a fault acts on it

    std::atomic<bool> stopping{false};
    ThreadWaker waker; // where run() sleeps between passes

    StreamThread thread; // last: it goes first, once run() has returned
};

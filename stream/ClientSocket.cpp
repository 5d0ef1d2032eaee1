#include "ClientSocket.h"

#include "NativeSocket.h"
#include "WalkLineSource.h"

#include <algorithm>

namespace {

constexpr qint64 usPerMs = 1000;

} // namespace

ClientSocket::ClientSocket(qintptr socketfd, Setup setup)
    : ClientSocket(std::make_unique<StreamSocketDevice>(socketfd), std::move(setup)) {}

ClientSocket::ClientSocket(qintptr socketfd, int datarate, StreamClock& clock,
                           SampleGenerator& generator)
    : ClientSocket(socketfd, Setup::walks(datarate, clock, generator)) {}

ClientSocket::ClientSocket(std::unique_ptr<StreamSocketDevice> device, Setup setup)
    : id(std::move(setup.id)), sockdev(std::move(device)),
      source(setup.source ? std::move(setup.source)
                          : std::make_unique<WalkLineSource>(SampleGenerator::shared())),
      ownClock(std::move(setup.clock)),
      clockInUse(ownClock             ? ownClock.get()
                 : setup.callersClock ? setup.callersClock
                                      : &SystemStreamClock::shared()),
      peerWatch(setup.peerWatch), progressed(std::move(setup.progressed)),
      outbox(*sockdev, setup.delivery, [this] { return shouldStop() || peerGone.load(); }),
      lineFaults(faultState) {
    setDatarate(setup.datarate);
    faultState.identify(id.number, id.port, setup.faultSeed, setup.faultEvents);
    if (waitsForReader() && sockdev->isValid())
        sockdev->limitSendBuffer(keptSendBufferBytes);
}

ClientSocket::~ClientSocket() {
    if (thread.wasStarted()) {
        requestStop();
        thread.wait();
    }
    // For the thread checker: pairs with run()'s last store, so that everything the thread
    // wrote is seen to happen before this object goes.
    (void)sockopen.load();
}

bool ClientSocket::start() {
    return thread.start([this](std::function<void()> body) { return launch(std::move(body)); },
                        [this] { run(); });
}

std::thread ClientSocket::launch(std::function<void()> body) {
    return std::thread(std::move(body));
}

void ClientSocket::setDatarate(int ms) {
    // The field is 16 bits wide, as the thread reads it; every rate the server hands over is
    // within the operator's range, which fits.
    static_assert(Datarate::maxMs <= std::numeric_limits<qint16>::max());
    Q_ASSERT(ms >= Datarate::minMs && ms <= Datarate::maxMs);
    datarate.store(static_cast<qint16>(ms));
}

void ClientSocket::setPaused(bool p) {
    if (!p)
        clock().resumed(); // before the thread can see the pause ended
    paused.store(p);
    waker.wake();
}

bool ClientSocket::isFinished() const {
    const bool endedByItself = ending != Ending::None && lineFaults.delayed().isEmpty();
    return shouldStop() || peerGone.load() || !sockdev->isOpen() || endedByItself;
}

void ClientSocket::run() {
    clock().prepareThread();
    schedule.setNextDueUs(source->firstDueUs(clock().wallUs()));
    if (peerWatch)
        sockdev->watchPeer(*peerWatch, [this] {
            peerGone.store(true);
            waker.wake();
        });
    while (!isFinished()) {
        sendPass();
        if (isFinished())
            break;
        waitForNextPass();
    }
    end();
}

void ClientSocket::end() {
    faultState.setStalled(false);
    // Whole lines to the end: what is held is finished, then the stream ends in order; the
    // stream counts as over once the end of the stream is on its way.
    if (sockdev->isOpen())
        outbox.endSending();
    sockopen.store(false);
    if (progressed)
        progressed();
    outbox.closeWhenClientDone();
}

void ClientSocket::sendPass() {
    passBeganUs = clock().monoUs();
    releaseDelayed();
    if (!waitsForReader()) {
        outbox.flush(); // the rest of a line begun goes before anything else
        // One line a pass, or every line due up to a bound, as the source paces.
        const int most = source->sendsEveryLineDue() ? maxLinesPerPass : 1;
        for (int taken = 0; lineDue() && !paused.load() && !isFinished();) {
            takeLine();
            if (++taken == most)
                break;
            releaseDelayed();
        }
        return;
    }
    // All that is due goes out together, up to a batch, with the delayed lines in their places.
    while (!isFinished() && !outbox.isFull() && !paused.load() && lineDue()) {
        takeLine();
        releaseDelayed();
    }
    outbox.flush();
}

bool ClientSocket::lineDue() {
    const auto reached = [this](qint64 ms) {
        return ms != StreamFaults::never && clock().reachUs(ms * usPerMs);
    };
    if (ending != Ending::None || (lineFaults.stalled() && lineFaults.stallHolds(reached)))
        return false;
    const qint64 dueUs = schedule.nextDueUs();
    return schedule.isDue(clock().wallUs()) || clock().reachUs(dueUs);
}

void ClientSocket::takeLine() {
    const quint64 number = drawn.load(std::memory_order_relaxed) + 1;
    if (!source->hasLine(number))
        return endWithTheSource();
    if (lineFaults.quiet())
        return waitsForReader() ? takeDueLines(number) : takePlainLine(number);
    const std::optional<LineDecision> decision = lineFaults.decide(number, clock().wallMs());
    if (!decision)
        return; // a stall fired on it: the line waits, undrawn
    const qint64 dueUs = schedule.nextDueUs();
    markStarted();
    scratch.resize(0);
    if (!source->appendLine(scratch, number, clock().wallMs()))
        return endWithTheSource();
    drawn.store(number, std::memory_order_relaxed);
    if (decision->isEmpty()) {
        outbox.put(scratch);
    } else if (const LineDecision::Ending ended =
                   lineFaults.send(scratch, *decision, dueUs / usPerMs, outbox);
               ended != LineDecision::Ending::None) {
        // Nothing more is drawn after a line that ends the connection.
        ending = ended == LineDecision::Ending::Reset ? Ending::Reset : Ending::InOrder;
    }
    // A line held back by a stall does not move the schedule: the lines due meanwhile follow at
    // once, as after a pause.
    const qint64 anchorUs = decision->stall() ? dueUs : clock().wallUs();
    schedule.setNextDueUs(source->nextDueUs(number, dueUs, anchorUs, datarate.load()));
}

void ClientSocket::takePlainLine(quint64 number) {
    // No fault can act on it: built where it goes out.
    const qint64 dueUs = schedule.nextDueUs();
    markStarted();
    scratch.resize(0);
    if (!source->appendLine(scratch, number, clock().wallMs()))
        return endWithTheSource();
    drawn.store(number, std::memory_order_relaxed);
    outbox.put(scratch);
    schedule.setNextDueUs(source->nextDueUs(number, dueUs, clock().wallUs(), datarate.load()));
}

void ClientSocket::takeDueLines(quint64 number) {
    // No fault can act on them, and the clock keeps every line: this one and those due with it
    // are built in place at the end of the batch, back to back, up to a batch. A fault armed,
    // a pause or a new rate meanwhile is seen from the next batch on (at most a batch of lines
    // later) while the clock moves; whatever a test does between advances is seen at once.
    markStarted();
    quint64 next = number;
    qint64 dueUs = schedule.nextDueUs();
    const bool more = source->appendDueLines(outbox.batch(), next, dueUs, clock(), datarate.load(),
                                             Outbox::batchBytes);
    outbox.batched(next - number);
    if (next != number)
        drawn.store(next - 1, std::memory_order_relaxed);
    schedule.setNextDueUs(dueUs);
    if (!more)
        endWithTheSource();
}

void ClientSocket::waitForNextPass() {
    if (waitsForReader())
        return waitKeepingEveryLine();
    StreamClock& c = clock();
    const auto restOfPassUs = [&] { return passSleepUs - (c.monoUs() - passBeganUs); };
    const auto sleepRestOfPass = [&] {
        if (const qint64 rest = restOfPassUs(); rest > 0)
            c.sleepAtLeastUs(static_cast<int>(rest));
    };

    const bool holding = !outbox.isEmpty();
    const qint64 nowUs = c.wallUs();
    const qint64 nextUs = nextEventUs();
    const bool due = nowUs >= nextUs;
    if (due && !paused.load()) {
        // Behind the schedule: the next pass comes after the pass's minimum.
        sleepRestOfPass();
        return;
    }
    if (due && !holding) {
        // A line is due but held back: wait for the pause to end instead of polling.
        sleepRestOfPass();
        while (paused.load() && !isFinished())
            waker.sleep();
        return;
    }

    // Idle until the next line is due (unless paused with one due already), or until the held
    // line's rest may go: one sleep, to whichever comes first, not before the pass's minimum.
    const qint64 nowMs = nowUs / usPerMs;
    qint64 wakeUs = due ? never : nextUs;
    if (holding)
        wakeUs = std::min(wakeUs, (nowMs + heldLineRetryMs) * usPerMs);
    // A stall until cleared has no end to wait for: the clear wakes the thread.
    wakeUs = std::min(wakeUs, (nowMs + longestWaitMs) * usPerMs);
    if (wakeUs - nowUs > restOfPassUs())
        c.waitUntilWallUs(waker, wakeUs);
    // Only left when the wait ended early or the wake-up falls within the pass's minimum.
    sleepRestOfPass();
}

void ClientSocket::waitKeepingEveryLine() {
    // Passes take no time here: the next one comes at once while there is work. The next line
    // (or delayed line) is due when the clock has reached it; the stream's time then goes to it.
    StreamClock& c = clock();
    const qint64 nextUs = nextEventUs();
    const bool due = c.wallUs() >= nextUs || c.reachUs(nextUs);
    if (!outbox.isEmpty()) {
        // Built lines wait for the connection, however long it takes: that is what keeps every
        // line. Nothing more is built meanwhile when the batch is full or nothing is due.
        if (outbox.isFull() || !due || paused.load())
            outbox.waitForRoom(writableWaitMs);
        return;
    }
    if (due) {
        while (paused.load() && !isFinished())
            waker.sleep();
        return;
    }
    settle();
    c.waitUntilWallUs(waker, nextUs);
}

void ClientSocket::settle() {
    const qint64 horizon = clock().horizonMs();
    if (settled.exchange(horizon) != horizon && progressed)
        progressed();
}

void ClientSocket::releaseDelayed() {
    // Held while paused, like everything else.
    if (lineFaults.delayed().isEmpty() || paused.load() || !sockdev->isOpen())
        return;
    const auto reached = [this](qint64 us) { return clock().reachUs(us); };
    const LineDecision::Ending ended = lineFaults.releaseDelayed(nextLineUs(), reached, outbox);
    if (ended != LineDecision::Ending::None)
        ending = ended == LineDecision::Ending::Reset ? Ending::Reset : Ending::InOrder;
}

qint64 ClientSocket::nextLineUs() const {
    if (ending != Ending::None)
        return never;
    if (const std::optional<qint64> stallEnd = lineFaults.stallEndMs())
        return *stallEnd == StreamFaults::never ? never : *stallEnd * usPerMs;
    return schedule.nextDueUs();
}

ClientSocket::Setup ClientSocket::Setup::walks(int datarate, StreamClock& clock,
                                               SampleGenerator& generator) {
    Setup setup;
    setup.datarate = datarate;
    setup.source = std::make_unique<WalkLineSource>(generator);
    setup.callersClock = &clock;
    return setup;
}

qint64 ClientSocket::nextEventUs() const {
    const qint64 line = nextLineUs();
    const DelayedLines& delayed = lineFaults.delayed();
    return delayed.isEmpty() ? line : std::min(line, delayed.firstLeaveMs() * usPerMs);
}

#include "ClientSocket.h"

#include "Datarate.h"
#include "LineBuilder.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

ClientSocket::ClientSocket(qintptr socketfd, int datarate, StreamClock& clock,
                           SampleGenerator& generator)
    : ClientSocket(socketfd, datarate, nullptr, nullptr, clock, generator) {}

ClientSocket::ClientSocket(qintptr socketfd, int datarate, std::unique_ptr<StreamClock> ownClock,
                           std::unique_ptr<SampleGenerator> ownGenerator, StreamClock& sharedClock,
                           SampleGenerator& sharedGenerator)
    : sockdev(socketfd), ownclock(std::move(ownClock)), owngenerator(std::move(ownGenerator)),
      clock(ownclock ? *ownclock : sharedClock),
      generator(owngenerator ? *owngenerator : sharedGenerator) {
    setDatarate(datarate);
}

ClientSocket::~ClientSocket() {
    if (thread.joinable()) {
        requestStop();
        thread.join();
    }
    // For the thread checker: pairs with run()'s last store, so that everything the thread
    // wrote is seen to happen before this object goes.
    (void)sockopen.load();
}

bool ClientSocket::start() {
    if (thread.joinable() || running.load())
        return false;
    running.store(true);
    try {
        thread = launch([this] {
            run();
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

std::thread ClientSocket::launch(std::function<void()> body) {
    return std::thread(std::move(body));
}

bool ClientSocket::wait(int timeoutMs) {
    {
        std::unique_lock<std::mutex> lock(endedMutex);
        const auto done = [this] { return !running.load(); };
        if (timeoutMs < 0)
            ended.wait(lock, done);
        else if (!ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), done))
            return false;
    }
    if (thread.joinable())
        thread.join(); // run() has returned: only the thread's exit is left
    return true;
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
        clock.resumed(); // before the thread can see the pause ended
    paused.store(p);
    waker.wake();
}

void ClientSocket::requestStop() {
    stopping.store(true);
    waker.wake();
}

void ClientSocket::run() {
    clock.prepareThread();
    PassState state;
    while (sockopen.load() && sockvalid.load() && !shouldStop() && !endedByFault(state)) {
        sendPass(sockdev, state);
        waitForNextPass(sockdev, state);
    }
    faultstate.setStalled(false);
    // Whole lines to the end: what is held is finished, then the stream ends in order.
    if (sockdev.closeInOrder(state.heldLine)) {
        linessent.fetch_add(quint64(state.heldLine.count('\n')), std::memory_order_relaxed);
        bytessent.fetch_add(quint64(state.heldLine.size()), std::memory_order_relaxed);
    }
    // The device is closed (also when stopped): say so, as the last write here.
    sockopen.store(false);
}

void ClientSocket::sendPass(StreamSocketDevice& device, PassState& state) {
    state.passBeganUs = clock.monoUs();
    releaseDelayed(device, state);
    const bool keepEveryLine = clock.keepsEveryLine();
    if (keepEveryLine) {
        if (!batchTakesALine(device, state))
            return;
    } else {
        writeHeld(device, state); // the rest of a line begun goes before anything else
        if (!lineDue(state) || paused.load())
            return;
    }
    const std::optional<LineDecision> decision = decideLine(state);
    if (!decision)
        return;
    // Its due time, before the schedule moves on: a delay counts from it.
    const qint64 dueMs = state.schedule.started() ? state.schedule.nextDue() : clock.wallMs();
    ++samplecount;
    sockopen.store(device.isOpen());
    sockvalid.store(device.isValid());
    if (const quint16 port = device.peerPort())
        peerport.store(port);

    state.walk += SampleGenerator::step(generator.draw());
    const QByteArray line = makeline(state.walk);
    if (sockopen.load() && sockvalid.load()) {
        if (!decision->isEmpty())
            sendFaulted(device, state, line, *decision, dueMs);
        else if (keepEveryLine)
            state.heldLine += line; // with the others due now, in one write
        else
            writeNewLine(device, state, line);
    }

    if (state.schedule.started())
        state.schedule.advance(datarate.load());
    else
        state.schedule.start(clock.wallMs());
}

bool ClientSocket::batchTakesALine(StreamSocketDevice& device, PassState& state) {
    const bool due = lineDue(state) && !paused.load();
    // Nothing more due now, or a full batch: what is held goes out.
    if (!due || state.heldLine.size() >= batchBytes)
        writeHeld(device, state);
    return due && state.heldLine.size() < batchBytes;
}

void ClientSocket::writeHeld(StreamSocketDevice& device, PassState& state) {
    if (state.heldLine.isEmpty())
        return;
    if (!device.isOpen()) {
        state.heldLine.clear(); // the connection is gone: nobody will read it
        return;
    }
    const qint64 taken = device.writeBlock(state.heldLine.constData(), state.heldLine.size());
    // Each line feed taken ends a line delivered whole.
    counted(state.heldLine.constData(), taken);
    state.heldLine.remove(0, taken);
}

void ClientSocket::writeNewLine(StreamSocketDevice& device, PassState& state,
                                const QByteArray& line) {
    // A client receives whole lines only: while the rest of a line begun still waits, the new
    // one is dropped whole; it was drawn and counted all the same, so the gap shows.
    if (!state.heldLine.isEmpty())
        return;
    const qint64 taken = device.writeBlock(line.constData(), line.size());
    counted(line.constData(), taken);
    if (taken > 0 && taken < line.size())
        state.heldLine = line.mid(taken); // at most one line held: only when none was
}

void ClientSocket::waitForNextPass(StreamSocketDevice& device, const PassState& state) {
    if (clock.keepsEveryLine())
        return waitKeepingEveryLine(device, state);
    const auto restOfPassUs = [&] { return passSleepUs - (clock.monoUs() - state.passBeganUs); };
    const auto sleepRestOfPass = [&] {
        if (const qint64 rest = restOfPassUs(); rest > 0)
            clock.sleepAtLeastUs(static_cast<int>(rest));
    };

    const bool ending = !sockopen.load() || !sockvalid.load();
    const bool holding = !state.heldLine.isEmpty();
    const qint64 nowUs = clock.wallUs();
    const qint64 nextMs = nextEventMs(state);
    const bool due = nowUs / 1000 >= nextMs;
    if (ending || (due && !paused.load())) {
        // Ending, or behind the schedule: the next pass comes after the pass's minimum.
        sleepRestOfPass();
        return;
    }
    if (due && !holding) {
        // A line is due but held back: wait for the pause to end instead of polling.
        sleepRestOfPass();
        while (paused.load() && !shouldStop())
            waker.sleep();
        return;
    }

    // Idle until the next line is due (unless paused with one due already), or until the held
    // line's rest may go: one sleep, to whichever comes first, not before the pass's minimum.
    qint64 wakeMs = due ? never : nextMs;
    if (holding)
        wakeMs = std::min(wakeMs, nowUs / 1000 + heldLineRetryMs);
    // A stall until cleared has no end to wait for: the clear wakes the thread.
    wakeMs = std::min(wakeMs, nowUs / 1000 + longestWaitMs);
    if (wakeMs * 1000 - nowUs > restOfPassUs())
        clock.waitUntilWall(waker, wakeMs);
    // Only left when the wait ended early or the wake-up falls within the pass's minimum.
    sleepRestOfPass();
}

QByteArray ClientSocket::makeline(double walk) const {
    return LineBuilder::line(LineBuilder::mjdFromMs(clock.wallMs()), samplecount, walk);
}

void ClientSocket::waitKeepingEveryLine(StreamSocketDevice& device, const PassState& state) {
    // Passes take no time here: the next one comes at once while there is work.
    if (!sockopen.load() || !sockvalid.load())
        return;
    // The next line (or delayed line) is due when the clock has reached it; the stream's time
    // then goes to it.
    const qint64 nextMs = nextEventMs(state);
    const bool due = clock.wallMs() >= nextMs || clock.reach(nextMs);
    if (!state.heldLine.isEmpty()) {
        // Built lines wait for the connection, however long it takes: that is what keeps every
        // line. Nothing more is built meanwhile when the batch is full or nothing is due.
        if (state.heldLine.size() >= batchBytes || !due || paused.load())
            device.waitWritable(writableWaitMs);
        return;
    }
    if (due) {
        while (paused.load() && !shouldStop())
            waker.sleep();
        return;
    }
    clock.waitUntilWall(waker, nextMs);
}

bool ClientSocket::stallHolds(PassState& state) {
    if (!state.stall)
        return false;
    if (!state.stall->isCleared() && !clock.reach(state.stallEndsMs))
        return true;
    state.stall.reset();
    faultstate.setStalled(false);
    return false;
}

bool ClientSocket::lineDue(PassState& state) {
    if (state.ending != LineDecision::Ending::None || stallHolds(state))
        return false;
    return state.schedule.isDue(clock.wallMs());
}

std::optional<LineDecision> ClientSocket::decideLine(PassState& state) {
    if (!state.decided) {
        state.decided = faultstate.decide(quint64(samplecount) + 1);
        if (state.decided->isEmpty())
            return std::exchange(state.decided, std::nullopt);
        faultstate.report(*state.decided);
        if (std::shared_ptr<LineFault> stall = state.decided->stall()) {
            // The line waits, undrawn; those due meanwhile follow it at once, as after a pause.
            const qint64 ms = stall->settings().ms;
            state.stallEndsMs = ms > 0 ? clock.wallMs() + ms : never;
            state.stall = std::move(stall);
            faultstate.setStalled(true);
            return std::nullopt;
        }
    }
    return std::exchange(state.decided, std::nullopt);
}

void ClientSocket::sendFaulted(StreamSocketDevice& device, PassState& state, const QByteArray& line,
                               const LineDecision& decision, qint64 dueMs) {
    LineDecision::Outcome out = decision.apply(line);
    // Nothing more is drawn after a line that ends the connection.
    if (out.ending != LineDecision::Ending::None)
        state.ending = out.ending;
    if (const std::optional<qint64> delayMs = decision.delayMs()) {
        // Never before the line before it.
        const qint64 after = state.delayed.empty() ? dueMs : state.delayed.back().leaveMs;
        state.delayed.push_back({std::max(dueMs + *delayMs, after), decision.delay(), out});
        return;
    }
    writeOut(device, state, out);
}

void ClientSocket::releaseDelayed(StreamSocketDevice& device, PassState& state) {
    // Held while paused, like everything else; otherwise in the order of their times with the
    // line to come, so that on a clock that moves by steps each goes out at its own time.
    while (!state.delayed.empty() && !paused.load() && sockopen.load()) {
        const PassState::Delayed& first = state.delayed.front();
        const bool leaves = first.delay->isCleared() ||
                            (first.leaveMs <= nextLineMs(state) && clock.reach(first.leaveMs));
        if (!leaves)
            return;
        const LineDecision::Outcome out = first.out;
        state.delayed.pop_front();
        writeOut(device, state, out);
    }
}

void ClientSocket::writeOut(StreamSocketDevice& device, PassState& state,
                            const LineDecision::Outcome& out) {
    if (out.ending == LineDecision::Ending::Reset)
        return resetConnection(device, state);
    if (out.sliceBytes > 0)
        writeSliced(device, state, out);
    else if (clock.keepsEveryLine() || out.ending == LineDecision::Ending::InOrder)
        state.heldLine += out.bytes; // an orderly end writes what is held whole first
    else
        writeNewLine(device, state, out.bytes);
}

void ClientSocket::writeSliced(StreamSocketDevice& device, PassState& state,
                               const LineDecision::Outcome& out) {
    const bool keepEveryLine = clock.keepsEveryLine();
    if (keepEveryLine) {
        state.heldLine = writeWhole(device, state.heldLine); // what is held goes first
        if (!state.heldLine.isEmpty())
            return;
    } else if (!state.heldLine.isEmpty()) {
        return; // dropped whole while a line begun waits, as any line is
    }
    // Every piece is followed by the gap, the last one too, so that no read of the client's
    // joins it to what comes next.
    for (qsizetype at = 0; at < out.bytes.size(); at += out.sliceBytes) {
        const QByteArray piece = out.bytes.mid(at, out.sliceBytes);
        QByteArray rest;
        if (keepEveryLine) {
            rest = writeWhole(device, piece);
        } else {
            const qint64 taken = device.writeBlock(piece.constData(), piece.size());
            counted(piece.constData(), taken);
            // Whole lines only: a line begun is finished later, one not begun is dropped.
            if (taken < piece.size() && (taken > 0 || at > 0))
                rest = piece.mid(taken);
            else if (taken < piece.size())
                return;
        }
        if (!rest.isEmpty()) {
            state.heldLine = rest + out.bytes.mid(at + out.sliceBytes);
            return;
        }
        sleepRealUs(out.sliceGapUs);
    }
}

void ClientSocket::resetConnection(StreamSocketDevice& device, PassState& state) {
    // In place of the line: what was written before it still reaches the client.
    const QByteArray held = std::exchange(state.heldLine, {});
    if (device.resetAfter(held))
        counted(held.constData(), held.size());
    sockopen.store(false);
    sockvalid.store(false);
}

qint64 ClientSocket::nextLineMs(const PassState& state) const {
    if (state.ending != LineDecision::Ending::None)
        return never;
    if (state.stall)
        return state.stall->isCleared() ? 0 : state.stallEndsMs;
    return state.schedule.nextDue();
}

qint64 ClientSocket::nextEventMs(const PassState& state) const {
    const qint64 line = nextLineMs(state);
    return state.delayed.empty() ? line : std::min(line, state.delayed.front().leaveMs);
}

QByteArray ClientSocket::writeWhole(StreamSocketDevice& device, const QByteArray& data) {
    qint64 sent = 0;
    while (sent < data.size() && device.isOpen() && !shouldStop()) {
        const qint64 taken = device.writeBlock(data.constData() + sent, data.size() - sent);
        counted(data.constData() + sent, taken);
        sent += taken;
        if (sent < data.size())
            device.waitWritable(writableWaitMs);
    }
    return data.mid(sent);
}

void ClientSocket::counted(const char* data, qint64 taken) {
    if (taken <= 0)
        return;
    bytessent.fetch_add(quint64(taken), std::memory_order_relaxed);
    linessent.fetch_add(quint64(std::count(data, data + taken, '\n')), std::memory_order_relaxed);
}

void ClientSocket::sleepRealUs(int us) const {
    // The pieces of a sliced line reach the client apart in real time, also on a clock that
    // moves by steps; in short sleeps, so that a stop is seen.
    constexpr int stepUs = 10000;
    for (int left = us; left > 0 && !shouldStop(); left -= stepUs)
        SystemStreamClock::shared().sleepAtLeastUs(std::min(left, stepUs));
}

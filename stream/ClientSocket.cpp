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
    while (sockopen.load() && sockvalid.load() && !shouldStop()) {
        sendPass(sockdev, state);
        waitForNextPass(sockdev, state);
    }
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
    const bool keepEveryLine = clock.keepsEveryLine();
    if (keepEveryLine) {
        if (!batchTakesALine(device, state))
            return;
    } else {
        writeHeld(device, state);
        if (!state.schedule.isDue(clock.wallMs()) || paused.load())
            return;
    }
    ++samplecount;
    sockopen.store(device.isOpen());
    sockvalid.store(device.isValid());
    if (const quint16 port = device.peerPort())
        peerport.store(port);

    state.walk += SampleGenerator::step(generator.draw());
    const QByteArray line = makeline(state.walk);
    if (sockopen.load() && sockvalid.load()) {
        if (keepEveryLine)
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
    const bool due = state.schedule.isDue(clock.wallMs()) && !paused.load();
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
    const auto whole = std::count(state.heldLine.cbegin(), state.heldLine.cbegin() + taken, '\n');
    linessent.fetch_add(quint64(whole), std::memory_order_relaxed);
    bytessent.fetch_add(quint64(taken), std::memory_order_relaxed);
    state.heldLine.remove(0, taken);
}

void ClientSocket::writeNewLine(StreamSocketDevice& device, PassState& state,
                                const QByteArray& line) {
    // A client receives whole lines only: while the rest of a line begun still waits, the new
    // one is dropped whole; it was drawn and counted all the same, so the gap shows.
    if (!state.heldLine.isEmpty())
        return;
    const qint64 taken = device.writeBlock(line.constData(), line.size());
    bytessent.fetch_add(quint64(taken), std::memory_order_relaxed);
    if (taken == line.size())
        linessent.fetch_add(1, std::memory_order_relaxed);
    else if (taken > 0)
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
    const bool due = state.schedule.isDue(nowUs / 1000);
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
    qint64 wakeMs = due ? std::numeric_limits<qint64>::max() : state.schedule.nextDue();
    if (holding)
        wakeMs = std::min(wakeMs, nowUs / 1000 + heldLineRetryMs);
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
    // The next line is due when the clock has reached it; the stream's time then goes to it.
    const bool due = state.schedule.isDue(clock.wallMs()) || clock.reach(state.schedule.nextDue());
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
    clock.waitUntilWall(waker, state.schedule.nextDue());
}

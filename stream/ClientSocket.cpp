#include "ClientSocket.h"

#include "Datarate.h"
#include "LineBuilder.h"

#include <chrono>
#include <limits>
#include <system_error>

ClientSocket::ClientSocket(qintptr socketfd, int datarate, StreamClock& clock,
                           SampleGenerator& generator)
    : sockdev(socketfd), clock(clock), generator(generator) {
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
        waitForNextPass(state);
    }
    sockdev.close();
    // The device is closed (also when stopped): say so, as the last write here.
    sockopen.store(false);
}

void ClientSocket::sendPass(StreamSocketDevice& device, PassState& state) {
    state.passBeganUs = clock.monoUs();
    if (!state.schedule.isDue(clock.wallMs()) || paused.load())
        return;
    ++samplecount;
    sockopen.store(device.isOpen());
    sockvalid.store(device.isValid());
    if (const quint16 port = device.peerPort())
        peerport.store(port);

    state.walk += static_cast<double>(2 * generator.draw()) * (1.0 / 32768) - 1.0;
    const QByteArray line = makeline(state.walk);
    // What is not taken is dropped; only a line taken whole counts as sent.
    if (sockopen.load() && sockvalid.load() &&
        device.writeBlock(line.constData(), line.size()) == line.size())
        linessent.fetch_add(1, std::memory_order_relaxed);

    if (state.schedule.started())
        state.schedule.advance(datarate.load());
    else
        state.schedule.start(clock.wallMs());
}

void ClientSocket::waitForNextPass(const PassState& state) {
    const auto restOfPassUs = [&] { return passSleepUs - (clock.monoUs() - state.passBeganUs); };
    const auto sleepRestOfPass = [&] {
        if (const qint64 rest = restOfPassUs(); rest > 0)
            clock.sleepAtLeastUs(static_cast<int>(rest));
    };

    const bool ending = !sockopen.load() || !sockvalid.load();
    const qint64 nowUs = clock.wallUs();
    if (ending || state.schedule.isDue(nowUs / 1000)) {
        // Ending, or behind the schedule: the next pass comes after the pass's minimum.
        sleepRestOfPass();
        // A line is due but held back: wait for the pause to end instead of polling.
        while (!ending && paused.load() && !shouldStop())
            waker.sleep();
        return;
    }

    // Idle until the next line: one sleep, to whichever comes later.
    const qint64 untilDueUs = state.schedule.nextDue() * 1000 - nowUs;
    if (untilDueUs > restOfPassUs())
        clock.waitUntilWall(waker, state.schedule.nextDue());
    // Only left when the wait ended early or the line falls due within the pass's minimum.
    sleepRestOfPass();
}

QByteArray ClientSocket::makeline(double walk) const {
    return LineBuilder::line(LineBuilder::mjdFromMs(clock.wallMs()), samplecount, walk);
}

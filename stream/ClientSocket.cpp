#include "ClientSocket.h"

#include "LineBuilder.h"
#include "StreamSocketDevice.h"

ClientSocket::ClientSocket(qintptr socketfd, int datarate, StreamClock& clock,
                           SampleGenerator& generator)
    : datarate(static_cast<qint16>(datarate)), socketfd(socketfd), clock(clock),
      generator(generator) {}

ClientSocket::~ClientSocket() {
    // Pairs with the last store of run(): whatever the thread wrote happens before the delete.
    (void)sockopen.load();
}

void ClientSocket::setDatarate(int ms) {
    // Read only when the next due time is computed; no need to wake the thread.
    datarate.store(static_cast<qint16>(ms));
}

void ClientSocket::setPaused(bool p) {
    paused.store(p);
    // Taking the lock orders this notify after a waiter's check of the flag.
    std::lock_guard<std::mutex> lock(wakemutex);
    wakecv.notify_all();
}

void ClientSocket::requestStop() {
    stopping.store(true);
    std::lock_guard<std::mutex> lock(wakemutex);
    wakecv.notify_all();
}

void ClientSocket::run() {
    StreamSocketDevice device(socketfd);
    sockdev = &device;
    PassState state;
    while (sockopen.load() && sockvalid.load() && !shouldStop()) {
        sendPass(device, state);
        waitForNextPass(state);
    }
    sockdev = nullptr;
    // The device closes as run() returns (also when stopped): say so, as the last write here.
    sockopen.store(false);
}

void ClientSocket::sendPass(StreamSocketDevice& device, PassState& state) {
    if (!state.schedule.isDue(clock.wallMs()) || paused.load())
        return;
    ++samplecount;
    sockopen.store(device.isOpen());
    sockvalid.store(device.isValid());
    if (const quint16 port = device.peerPort())
        peerport.store(port);

    state.walk += static_cast<double>(2 * generator.draw()) * (1.0 / 32768) - 1.0;
    const QByteArray line = makeline(state.walk);
    if (sockopen.load() && sockvalid.load())
        device.writeBlock(line.constData(), line.size()); // what is not taken is dropped

    if (state.schedule.started())
        state.schedule.advance(datarate.load());
    else
        state.schedule.start(clock.wallMs());
}

void ClientSocket::waitForNextPass(const PassState& state) {
    clock.sleepAtLeastUs(passSleepUs);
    if (!sockopen.load() || !sockvalid.load())
        return; // the loop head ends the thread now, not a period later

    std::unique_lock<std::mutex> lock(wakemutex);
    if (!state.schedule.isDue(clock.wallMs())) {
        // Nothing can happen before the due time: sleep until then (or until stopped).
        clock.waitUntilWall(lock, wakecv, state.schedule.nextDue(),
                            [this] { return shouldStop(); });
    } else if (paused.load()) {
        // A line is due but held back: wait for the pause to end instead of polling.
        wakecv.wait(lock, [this] { return !paused.load() || shouldStop(); });
    }
}

QByteArray ClientSocket::makeline(double walk) const {
    return LineBuilder::line(LineBuilder::mjdFromMs(clock.wallMs()), samplecount, walk);
}

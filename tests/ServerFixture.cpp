/*
 * Starts the core and then its control channel, both on port 0, so that the system picks ports
 * that are free. `&&` leaves the channel unopened when the core does not listen.
 */
#include "ServerFixture.h"

#include "ControlServer.h"

ServerCore::Options ServerFixture::onFreePort(const StreamSettings& streams, int interval,
                                              bool paused) {
    ServerCore::Options options;
    options.port = 0;
    options.interval = interval;
    options.paused = paused;
    options.streams = streams;
    return options;
}

ServerFixture::ServerFixture(const StreamSettings& streams, int interval, bool paused)
    : core(onFreePort(streams, interval, paused)) {
    listening = core.isListening() && !core.openControl(0);
}

quint16 ServerFixture::controlPort() const {
    // Gives 0 without a control channel, whereas control() dereferences the pointer and needs one.
    return core.control() ? core.control()->serverPort() : 0;
}

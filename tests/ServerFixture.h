#pragma once

#include "ServerCore.h"

// The server core with its control channel, both on ports of the system's choosing, as the tests
// of the streams, the faults and the control channel use it; a test that needs the window puts
// one over `core`.
struct ServerFixture {
    explicit ServerFixture(const StreamSettings& streams = {}, int interval = Datarate::startMs,
                           bool paused = false);
    ServerFixture(const ServerFixture&) = delete;
    ServerFixture& operator=(const ServerFixture&) = delete;

    // The core's options for a port of the system's choosing, for a core without a control channel.
    static ServerCore::Options onFreePort(const StreamSettings& streams = {},
                                          int interval = Datarate::startMs, bool paused = false);

    quint16 port() const { return core.server().serverPort(); }
    quint16 controlPort() const;
    SimpleServer& server() const { return core.server(); }
    ControlServer& control() const { return *core.control(); }

    ServerCore core;
    // Both listen.
    bool listening = false;
};

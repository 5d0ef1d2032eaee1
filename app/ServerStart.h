#pragma once

#include <QtGlobal>

#include <memory>
#include <optional>

class ProgramOptions;
class ServerCore;

// The steps both programs take from their options to serving: the modes that run in place of a
// server (--emit, --probe), then the core with its faults and control channel, and the lines that
// tell a script it is ready.
class ServerStart {
public:
    // Runs what the options ask for in place of serving; its exit status when they did.
    static std::optional<int> runInstead(const ProgramOptions& options);

    // The core the options describe, listening, its control channel open and its events
    // recorded where --events says. Null when it cannot serve, with the reason written to
    // standard error and `status` set to the exit status (2 for an event record that cannot be
    // written, found before anything listens).
    static std::unique_ptr<ServerCore> start(const ProgramOptions& options, int& status);

    // Writes the readiness line (and before it the control channel's port when the system
    // chose it): the last step before the event loop runs.
    static void announce(const ServerCore& core, const ProgramOptions& options);
};

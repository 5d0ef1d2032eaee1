#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// --probe: asks the control channel of a server on this machine for its status, so that a
// container's health check needs no shell and no nc. A client on a blocking socket: it runs
// in place of the server, with no event loop of its own to share.
class ControlProbe {
public:
    // What the probe may take in all, the program's start included: health checks allow
    // a few seconds, and a server that cannot answer `status` within this is not healthy.
    static constexpr int budgetMs = 1800;

    // Asks 127.0.0.1 `port` for `status`. Nothing when a status line came back in time,
    // otherwise what went wrong, in one line.
    static std::optional<QString> ask(quint16 port, int timeoutMs = budgetMs);

    // The exit status of --probe: 0 when it answered a status line, 1 otherwise, with the
    // reason on standard error.
    static int run(quint16 port);
};

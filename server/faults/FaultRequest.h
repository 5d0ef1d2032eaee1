#pragma once

#include "LineFault.h"

#include <QByteArray>

#include <optional>

// A fault as the control channel and --fault spell it:
//   KIND [ARGS] [after=N] [p=P] [on all|PORT|next N]
// parsed into what the streams apply and which connections it is aimed at.
class FaultRequest {
public:
    enum class Target {
        All,  // every connection, now and later
        Port, // the live connection with that client port
        Next, // the next N connections accepted
    };

    LineFault::Settings settings;
    Target target = Target::All;
    int targetValue = 0; // the port, or N

    // Reads the words after "fault". Nothing, with `error` saying what was wrong and what is
    // allowed, when they are not a fault.
    static std::optional<FaultRequest> parse(const QByteArray& words, QByteArray& error);
    // The request in the one form it is listed in.
    QByteArray text() const;
    // The grammar, for answers to bad input.
    static QByteArray grammar();
    // The kinds with their values, for the grammar and --help.
    static const char* kinds();
};

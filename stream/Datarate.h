#pragma once

#include "WholeNumber.h"

#include <optional>

// The period between the lines of a stream, in whole milliseconds: the range an operator may
// choose from (the window's spin box, --interval, the control channel's rate command), the
// window's start value, and how a rate typed as text is read.
class Datarate {
public:
    static constexpr int minMs = 1;
    static constexpr int maxMs = 20000;
    // What the window starts with unless told otherwise.
    static constexpr int startMs = 100;

    // A rate as typed: digits only, from minMs to maxMs.
    static std::optional<int> parse(QByteArrayView typed) {
        return WholeNumber::parse(typed, minMs, maxMs);
    }
};

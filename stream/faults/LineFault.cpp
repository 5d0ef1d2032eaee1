/*
 * Names the fault kinds and tells which of them end the connection.
 */
#include "LineFault.h"

const char* LineFault::kindName(Kind kind) {
    switch (kind) {
    case Kind::Stall:
        return "stall";
    case Kind::Delay:
        return "delay";
    case Kind::Slice:
        return "slice";
    case Kind::Cut:
        return "cut";
    case Kind::Close:
        return "close";
    case Kind::Reset:
        return "reset";
    case Kind::Drop:
        return "drop";
    case Kind::Dup:
        return "dup";
    case Kind::Corrupt:
        return "corrupt";
    case Kind::Garbage:
        return "garbage";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

bool LineFault::endsConnection(Kind kind) {
    // These are the kinds whose `ends` in FaultKind's table is not Nothing; keep the two in step.
    return kind == Kind::Cut || kind == Kind::Close || kind == Kind::Reset || kind == Kind::Garbage;
}

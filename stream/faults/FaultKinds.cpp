/*
 * Holds the one table that describes the fault kinds and the lookups on it, by name and by enum
 * value. The rows stand in enum order, which the compiler checks, so a lookup by kind is a plain
 * array index while a lookup by name walks the rows. The grammar text is built from the same rows,
 * so it follows a change to the table by itself.
 */
#include "FaultKinds.h"

#include <iterator>

namespace {

using Kind = LineFault::Kind;
using Value = FaultKind::Value;
using Ends = FaultKind::Ends;

// In the order of LineFault::Kind.
constexpr FaultKind kinds[] = {
    {Kind::Stall, "stall", Value::Optional, "a length in ms", "MS", 1, 86400000, nullptr, nullptr,
     0, true, Ends::Nothing},
    {Kind::Delay, "delay", Value::Required, "a delay in ms", "MS", 1, 60000, "jitter", "J", 60000,
     true, Ends::Nothing},
    {Kind::Slice, "slice", Value::Required, "a piece size in bytes", "B", 1, 65536, "gap", "US",
     1000000, false, Ends::Nothing},
    {Kind::Cut, "cut", Value::Optional, "a number of bytes", "B", 1, 65536, nullptr, nullptr, 0,
     false, Ends::InOrder},
    {Kind::Close, "close", Value::None, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, false,
     Ends::InOrder},
    {Kind::Reset, "reset", Value::None, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, false,
     Ends::WithReset},
    {Kind::Drop, "drop", Value::None, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, false,
     Ends::Nothing},
    {Kind::Dup, "dup", Value::None, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, false,
     Ends::Nothing},
    {Kind::Corrupt, "corrupt", Value::None, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, false,
     Ends::Nothing},
    {Kind::Garbage, "garbage", Value::Required, "a number of bytes", "N", 1, 65536, nullptr,
     nullptr, 0, false, Ends::InOrder},
};

constexpr bool inKindOrder() {
    for (int i = 0; i < int(std::size(kinds)); ++i)
        if (int(kinds[i].kind) != i)
            return false;
    return true;
}
static_assert(inKindOrder(), "the table follows LineFault::Kind");
// The order check alone would pass a table that lacks its last rows, and of() would then read past
// its end.
static_assert(std::size(kinds) == LineFault::kindCount, "every kind has its row");

} // namespace

// Exact and case-sensitive; the pointer is into the static table, so the caller never frees it.
const FaultKind* FaultKind::named(QByteArrayView name) {
    for (const FaultKind& kind : kinds)
        if (name == kind.name)
            return &kind;
    return nullptr;
}

const FaultKind& FaultKind::of(LineFault::Kind kind) {
    // No range check: both assertions above make each enumerator a valid index.
    return kinds[int(kind)];
}

QByteArray FaultKind::syntax() {
    QByteArray out;
    for (const FaultKind& kind : kinds) {
        if (!out.isEmpty())
            out += ", ";
        out += kind.name;
        // The brackets mark what may be left out: slice gives "slice B [gap=US]", cut gives "cut
        // [B]", drop just "drop".
        if (kind.value == Value::Required)
            out += QByteArray(" ") + kind.valueSyntax;
        else if (kind.value == Value::Optional)
            out += QByteArray(" [") + kind.valueSyntax + "]";
        if (kind.option)
            out += QByteArray(" [") + kind.option + "=" + kind.optionSyntax + "]";
    }
    return out;
}

int FaultKind::count() {
    return int(std::size(kinds));
}

#pragma once

#include "LineFault.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// Every kind of fault in one table: its name as commands spell it, the value it takes, its
// option, and what it does to the connection. The grammar, the listing of armed faults, the
// events and the decisions on a line all read it here.
struct FaultKind {
    LineFault::Kind kind;
    const char* name;
    // The value after the name: none, one that may be left out, or one that must be given.
    enum class Value { None, Optional, Required } value;
    const char* valueName;   // as the answers to bad input call it
    const char* valueSyntax; // as the grammar writes it: "MS", "B", ...
    qint64 min, max;
    // Its option (key=value), or null; the option's greatest value (for a delay's jitter, the
    // delay itself).
    const char* option;
    const char* optionSyntax;
    qint64 optionMax;
    // Whether the value is a time in ms (stall, delay) rather than a number of bytes.
    bool valueIsMs;
    // What it does to the connection once it fires.
    enum class Ends { Nothing, InOrder, WithReset } ends;

    // The kind named `name`, or null.
    static const FaultKind* named(QByteArrayView name);
    static const FaultKind& of(LineFault::Kind kind);
    // "stall [MS], delay MS [jitter=J], ...": every kind with its value and option.
    static QByteArray syntax();
    // The number of kinds.
    static int count();
};

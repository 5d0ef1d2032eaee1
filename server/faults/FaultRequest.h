#pragma once

#include "LineFault.h"

#include <QByteArray>
#include <QList>

#include <optional>

// A fault as the control channel and --fault spell it:
//   KIND [VALUE] [OPTION=V] [after=N] [p=P] [on all|PORT|n=K|next N]
// parsed into what the streams apply and which connections it is aimed at. The kinds, their
// values and options are FaultKind's.
class FaultRequest {
public:
    enum class Target {
        All,    // every connection, now and later
        Port,   // the live connection with that client port
        Number, // the connection with that number (n=K)
        Next,   // the next N connections accepted
    };

    LineFault::Settings settings;
    Target target = Target::All;
    qint64 targetValue = 0; // the port, the number or N

    // Reads the words after "fault". Nothing, with `error` saying what was wrong and what is
    // allowed, when they are not a fault.
    static std::optional<FaultRequest> parse(const QByteArray& words, QByteArray& error);
    // The request in the one form it is listed in, which parse() reads back the same.
    QByteArray text() const;
    // The grammar, for answers to bad input.
    static QByteArray grammar();

private:
    // The steps of parse(), each reading the words from `at` on and moving it past them.
    bool parseValue(const QList<QByteArray>& words, qsizetype& at, QByteArray& error);
    bool parseOptions(const QList<QByteArray>& words, qsizetype& at, QByteArray& error);
    bool parseTarget(const QList<QByteArray>& words, qsizetype at, QByteArray& error);
};

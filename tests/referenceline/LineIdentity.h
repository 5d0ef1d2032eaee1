#pragma once

#include <QByteArray>
#include <QtGlobal>

// LineBuilder against ReferenceLine over values drawn from a seeded generator, in turns: whole
// lines with walks k/16384 from small to far beyond any stream's (and a time stamp from the
// virtual clock's range, 0 <= MJD < 100000, in whole milliseconds), time stamps alone, doubles
// of every size with other decimals and widths too, and values within a few steps of a tie.
class LineIdentity {
public:
    struct Result {
        qint64 values = 0;     // numbers compared, five for a line
        qint64 mismatches = 0; // lines or numbers written otherwise than by the reference
        QByteArray first;      // the first of them: its input, the reference's bytes and ours
    };

    static Result compare(quint64 seed, qint64 values);
};

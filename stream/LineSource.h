#pragma once

#include <QByteArray>
#include <QtGlobal>

class StreamClock;

// Where a stream's lines come from and when each is due: the seam between what a stream sends
// and how it paces, writes and faults it. The walks (WalkLineSource) are one source; a recorded
// stream (ReplayLineSource) is another. Each connection has a source of its own, used by its
// thread alone.
//
// Times are microseconds since 1970-01-01 UTC on the stream's clock.
class LineSource {
public:
    virtual ~LineSource() = default;

    // When line 1 is due, for a stream that starts at `startUs`: at once, unless the source
    // keeps a timeline of its own.
    virtual qint64 firstDueUs(qint64 startUs) { return startUs; }

    // Whether there is a line `number`, the next to be taken, asked once it is due and before
    // anything acts on it, so that no fault fires on a line that never comes. False: the stream
    // ends in order.
    virtual bool hasLine(quint64 number) {
        Q_UNUSED(number);
        return true;
    }

    // Appends line `number` (from 1, asked one after the other), built at `stampMs`, line feed
    // included. False, appending nothing, once the source has no more lines: the stream then
    // ends in order.
    virtual bool appendLine(QByteArray& out, quint64 number, qint64 stampMs) = 0;

    // When the line after line `number` is due. That line was due at `dueUs`; `anchorUs` is the
    // moment just after it went out (its due time, when something held it back); `intervalMs`
    // is the operator's interval, read now.
    virtual qint64 nextDueUs(quint64 number, qint64 dueUs, qint64 anchorUs, int intervalMs) = 0;

    // On a clock that keeps every line, where many fall due at once: appends line `number`, which
    // is due at `dueUs` and there (hasLine() said so), and after it every line `clock` reaches
    // (StreamClock::reachUs, which moves its time there), until `out` holds `maxBytes`; each as
    // appendLine() and nextDueUs() would one at a time, stamped with the clock's time and anchored
    // just after it, at `intervalMs`. `number` and `dueUs` come back as the next line and when it
    // is due. False once the source has no more lines. Each source does it in one go, its lines
    // written in place, without a call per line.
    virtual bool appendDueLines(QByteArray& out, quint64& number, qint64& dueUs, StreamClock& clock,
                                int intervalMs, qsizetype maxBytes) = 0;

    // Whether every line that is due goes out in one pass on the real clock. The walks' lines
    // are a millisecond apart at least, and go one a pass; a recording's may be due together
    // or microseconds apart, and would fall behind.
    virtual bool sendsEveryLineDue() const { return false; }

protected:
    // The walks' pacing, for any source paced at the interval: the first line at once, the
    // second just after it, then one every interval.
    static qint64 intervalDueUs(quint64 number, qint64 dueUs, qint64 anchorUs, int intervalMs) {
        // Due times are whole milliseconds: after the first line the next one is due at once (the
        // millisecond just after it), then one period on from the previous due time, never from
        // "now", so that none is skipped and the stream does not drift.
        constexpr qint64 usPerMs = 1000;
        if (number == 1)
            return (anchorUs >= 0 ? anchorUs : anchorUs - (usPerMs - 1)) / usPerMs * usPerMs;
        return dueUs + qint64(intervalMs) * usPerMs;
    }
};

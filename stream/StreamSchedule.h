#pragma once

#include <QtGlobal>

// When the next line of a stream is due, in whole wall-clock milliseconds since 1970.
// Held as an integer so that adding a period is exact however long the stream runs.
class StreamSchedule {
public:
    // True before the first line, and whenever the clock has reached the due time.
    bool isDue(qint64 nowMs) const { return nowMs >= nextdue; }
    bool started() const { return nextdue != 0; }
    qint64 nextDue() const { return nextdue; }

    // After the first line: the next one is due at once (the moment just after the write).
    void start(qint64 nowMs) { nextdue = nowMs; }
    // After every later line: one period on from the previous due time, never from "now",
    // so due times are never skipped.
    void advance(int periodMs) { nextdue += periodMs; }

private:
    qint64 nextdue = 0; // 0: no line sent yet
};

#pragma once

#include <QtGlobal>

// When the next line of a stream is due, in microseconds since 1970 on the stream's clock, as
// its line source says. Held as an integer, so that a due time is exact however long the stream
// runs; any time is valid, those before 1970 included.
class StreamSchedule {
public:
    bool isDue(qint64 nowUs) const { return nowUs >= nextdue; }
    qint64 nextDueUs() const { return nextdue; }
    void setNextDueUs(qint64 dueUs) { nextdue = dueUs; }

private:
    qint64 nextdue = 0;
};

#include "LineSource.h"

qint64 LineSource::intervalDueUs(quint64 number, qint64 dueUs, qint64 anchorUs, int intervalMs) {
    // Due times are whole milliseconds: after the first line the next one is due at once (the
    // millisecond just after it), then one period on from the previous due time, never from
    // "now", so that none is skipped and the stream does not drift.
    constexpr qint64 usPerMs = 1000;
    if (number == 1)
        return (anchorUs >= 0 ? anchorUs : anchorUs - (usPerMs - 1)) / usPerMs * usPerMs;
    return dueUs + qint64(intervalMs) * usPerMs;
}

/*
 * Builds a batch of due lines one by one through the source's own virtual methods.
 */
#include "LineSource.h"

#include "StreamClock.h"

bool LineSource::appendDueLines(QByteArray& out, quint64& number, qint64& dueUs, StreamClock& clock,
                                int intervalMs, qsizetype maxBytes) {
    for (;;) {
        if (!appendLine(out, number, clock.wallMs()))
            return false;
        dueUs = nextDueUs(number, dueUs, clock.wallUs(), intervalMs);
        ++number;
        // Size is tested first, so a full batch leaves the clock unmoved.
        if (out.size() >= maxBytes || !clock.reachUs(dueUs))
            return true;
        if (!hasLine(number))
            return false;
    }
}

#pragma once

#include "LineSource.h"
#include "StreamSchedule.h"

#include <QByteArray>
#include <QtGlobal>

#include <memory>

// The lines a lone first client receives when the clock is virtual, computed without a socket:
// what a test compares its client's input with. Each line is stamped with its due time, as the
// virtual clock stamps it; for the walks the first line comes at the start time, the second at
// once after it, then one every interval.
class StreamPreview {
public:
    // The walks of a generator seeded with `seed`.
    StreamPreview(quint32 seed, int intervalMs, qint64 startMs);
    StreamPreview(std::unique_ptr<LineSource> source, int intervalMs, qint64 startMs);
    ~StreamPreview();

    // The next line, line feed included; empty once the source has no more lines.
    QByteArray nextLine();

private:
    std::unique_ptr<LineSource> source;
    StreamSchedule schedule;
    const int interval;
    quint64 count = 0;
};

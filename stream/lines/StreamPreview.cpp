#include "StreamPreview.h"

#include "LineBuilder.h"

StreamPreview::StreamPreview(quint32 seed, int intervalMs, qint64 startMs)
    : generator(seed), interval(intervalMs), start(startMs) {}

QByteArray StreamPreview::nextLine() {
    const qint64 at = schedule.started() ? schedule.nextDue() : start;
    ++samplecount;
    walk += SampleGenerator::step(generator.draw());
    const QByteArray line = LineBuilder::line(LineBuilder::mjdFromMs(at), samplecount, walk);
    if (schedule.started())
        schedule.advance(interval);
    else
        schedule.start(at);
    return line;
}

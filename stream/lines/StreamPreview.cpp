#include "StreamPreview.h"

#include "SampleGenerator.h"
#include "WalkLineSource.h"

StreamPreview::StreamPreview(quint32 seed, int intervalMs, qint64 startMs)
    : StreamPreview(std::make_unique<WalkLineSource>(std::make_unique<SampleGenerator>(seed)),
                    intervalMs, startMs) {}

StreamPreview::StreamPreview(std::unique_ptr<LineSource> lines, int intervalMs, qint64 startMs)
    : source(std::move(lines)), interval(intervalMs) {
    schedule.setNextDueUs(source->firstDueUs(startMs * 1000));
}

StreamPreview::~StreamPreview() = default;

QByteArray StreamPreview::nextLine() {
    constexpr qint64 usPerMs = 1000;
    const qint64 dueUs = schedule.nextDueUs();
    // The virtual clock reaches a due time at the millisecond that is not before it.
    const qint64 stampMs = dueUs >= 0 ? (dueUs + usPerMs - 1) / usPerMs : dueUs / usPerMs;
    QByteArray line;
    if (!source->appendLine(line, ++count, stampMs))
        return {};
    // On a clock that stands still, the moment just after a line is its due time.
    schedule.setNextDueUs(source->nextDueUs(count, dueUs, dueUs, interval));
    return line;
}

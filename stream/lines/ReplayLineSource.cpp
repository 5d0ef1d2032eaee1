#include "ReplayLineSource.h"

#include "ProgramLog.h"
#include "StreamClock.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr qint64 usPerMs = 1000;
constexpr qint64 largest = std::numeric_limits<qint64>::max();

// a + b for b >= 0, the largest time where that is beyond it: a time never reached.
qint64 later(qint64 a, qint64 b) {
    return a > largest - b ? largest : a + b;
}

} // namespace

ReplayLineSource::ReplayLineSource(std::shared_ptr<const ReplaySettings> replay, qint64 origin,
                                   int intervalMs, QString name)
    : settings(std::move(replay)), originUs(origin), startIntervalMs(intervalMs),
      who(std::move(name)) {}

ReplayLineSource::~ReplayLineSource() = default;

qint64 ReplayLineSource::firstDueUs(qint64 startUs) {
    // Opened here, on the stream's own thread.
    reader.emplace(settings->capture);
    if (settings->mode == ReplaySettings::Mode::Broadcast) {
        baseUs = originUs;
        // After the end of the last loop there is nothing to join: the stream ends at once.
        return std::max(joinBroadcast(startUs).value_or(startUs), startUs);
    }
    baseUs = startUs;
    if (startLoopAt(0, 0, settings->capture.firstOffsetUs(), 0))
        readNext();
    return startUs;
}

std::optional<qint64> ReplayLineSource::joinBroadcast(qint64 startUs) {
    const qint64 sinceUs = std::max<qint64>(startUs - originUs, 0);
    if (!paced()) {
        // Line k (from 0) of a plain list's broadcast is due k intervals after the origin.
        const qint64 stepUs = qint64(startIntervalMs) * usPerMs;
        const qint64 line = (sinceUs + stepUs - 1) / stepUs;
        const qint64 records = std::max<qint64>(settings->capture.records(), 1);
        if (!startLoopAt(line / records, line % records, 0, 0) || !readNext())
            return std::nullopt;
        return later(originUs, line * stepUs);
    }
    // The first record due at the start or later: its place on the timeline is the recorded
    // time the start reaches, or beyond.
    const ReplayTimeline& timeline = settings->timeline;
    const qint64 target = settings->speed.recordedUsReaching(sinceUs);
    const qint64 loopUs = timeline.loopUs();
    const qint64 joined = target / loopUs;
    const qint64 within = target % loopUs;
    const ReplayTimeline::Place place = timeline.placeBefore(within);
    if (!startLoopAt(joined, place.record, place.offsetUs, place.withinUs))
        return std::nullopt;
    loopStartUs = joined * loopUs;
    while (readNext())
        if (loop != joined || withinUs >= within)
            return pendingDueUs();
    return std::nullopt;
}

bool ReplayLineSource::startLoopAt(qint64 first, qint64 record, qint64 offsetUs, qint64 at) {
    if ((settings->loops != 0 && first >= settings->loops) || settings->capture.records() == 0)
        return false;
    loop = first;
    withinUs = at;
    lastOffsetUs = offsetUs;
    reader->seekToRecord(record);
    return true;
}

[[gnu::always_inline]] inline bool ReplayLineSource::readNext() {
    hasPending = false;
    if (!reader || failed)
        return false;
    const CaptureReader::Status status = reader->next(pendingOffsetUs, pending);
    if (status != CaptureReader::Status::Record)
        return readAfter(status);
    placePending();
    return true;
}

[[gnu::always_inline]] inline void ReplayLineSource::placePending() {
    withinUs = later(withinUs, settings->timeline.gapUs(lastOffsetUs, pendingOffsetUs));
    lastOffsetUs = pendingOffsetUs;
    hasPending = true;
}

bool ReplayLineSource::readAfter(CaptureReader::Status status) {
    for (;;) {
        switch (status) {
        case CaptureReader::Status::Record:
            placePending();
            return true;
        case CaptureReader::Status::End: {
            // The next loop begins a seam after this one's last record.
            const qint64 next =
                later(loopStartUs, later(withinUs, settings->timeline.seamAfter(withinUs)));
            if (!startLoopAt(loop + 1, 0, settings->capture.firstOffsetUs(), 0))
                return false;
            loopStartUs = next;
            break;
        }
        case CaptureReader::Status::EndedEarly:
            failed = true;
            qCWarning(lcProgram, "The replay for %s ends here: %s", qPrintable(who),
                      qPrintable(reader->problem()));
            return false;
        }
        status = reader->next(pendingOffsetUs, pending);
    }
}

[[gnu::always_inline]] inline qint64 ReplayLineSource::pendingDueUs() const {
    return later(baseUs, settings->speed.realUs(later(loopStartUs, withinUs)));
}

bool ReplayLineSource::hasLine(quint64) {
    return hasPending;
}

bool ReplayLineSource::appendLine(QByteArray& out, quint64, qint64) {
    if (!hasPending)
        return false;
    // One growth and one copy: this is most of what a replay does per line.
    const qsizetype at = out.size();
    out.resize(at + pending.size() + 1);
    putPending(out.data() + at);
    return true;
}

[[gnu::always_inline]] inline void ReplayLineSource::putPending(char* to) {
    if (!pending.isEmpty())
        std::memcpy(to, pending.data(), size_t(pending.size()));
    to[pending.size()] = '\n';
    hasPending = false;
}

bool ReplayLineSource::appendDueLines(QByteArray& out, quint64& number, qint64& dueUs,
                                      StreamClock& clock, int intervalMs, qsizetype maxBytes) {
    qsizetype used = out.size();
    out.resize(std::max(used, maxBytes));
    bool more = true;
    for (;;) {
        if (!hasPending) {
            more = false;
            break;
        }
        const qsizetype bytes = pending.size() + 1;
        if (out.size() - used < bytes)
            out.resize(used + bytes); // a record longer than the room left
        putPending(out.data() + used);
        used += bytes;
        if (number == 1 || !paced()) {
            // The time just after a record places only what comes after the first.
            dueUs = nextDueUs(number, dueUs, number == 1 ? clock.wallUs() : dueUs, intervalMs);
        } else if (readNext()) {
            dueUs = pendingDueUs();
        }
        ++number;
        if (used >= maxBytes || !clock.reachUs(dueUs))
            break;
    }
    out.truncate(used);
    return more;
}

qint64 ReplayLineSource::nextDueUs(quint64 number, qint64 dueUs, qint64 anchorUs, int intervalMs) {
    // A stream of its own counts its capture's times from the moment its first record went
    // out, as the walks count theirs from their first line: a late start (a busy machine, a
    // pause before it) does not bring the records after it forward.
    if (number == 1 && settings->mode == ReplaySettings::Mode::Own)
        baseUs = anchorUs;
    // Read ahead, so that the stream knows both when the next line is due and whether it comes.
    if (!readNext())
        return dueUs; // due at once, so that the stream ends now
    if (paced())
        return pendingDueUs();
    if (settings->mode == ReplaySettings::Mode::Broadcast)
        return later(dueUs, qint64(intervalMs) * usPerMs);
    return intervalDueUs(number, dueUs, anchorUs, intervalMs);
}

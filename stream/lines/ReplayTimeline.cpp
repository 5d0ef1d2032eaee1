/*
 * Places a capture's records on the time axis of one loop and works out the pause before the next.
 * build() fills the span and the places once, the places in rising time; an unplaced timeline
 * keeps only the record count and the cap. seamAfter() and placeBefore() then just read that.
 */
#include "ReplayTimeline.h"

#include "CaptureReader.h"

#include <algorithm>

std::optional<ReplayTimeline> ReplayTimeline::build(const CaptureFile& capture,
                                                    std::optional<qint64> maxGapUs, bool placed,
                                                    QString& error) {
    // With the cap at least minSeamUs, capping a seam never pushes it below that minimum.
    Q_ASSERT(!maxGapUs || *maxGapUs >= minSeamUs);
    ReplayTimeline timeline;
    timeline.records = capture.records();
    timeline.cap = maxGapUs;
    if (!placed)
        return timeline;
    const qint64 first = capture.firstOffsetUs();
    if (!maxGapUs) {
        // As recorded, every record lies at its offset: the index says where.
        for (const CaptureFile::IndexEntry& entry : capture.index())
            timeline.places.append({entry.record, entry.offsetUs, entry.offsetUs - first});
        timeline.span = capture.lastOffsetUs() - first;
        return timeline;
    }
    // With a cap, where a record lies depends on every wait before it.
    CaptureReader reader(capture);
    CaptureReader::Record record;
    qint64 previous = first;
    qint64 within = 0;
    for (qint64 n = 0;; ++n) {
        const CaptureReader::Status status = reader.next(record);
        if (status == CaptureReader::Status::End)
            break;
        if (status == CaptureReader::Status::EndedEarly) {
            error = reader.problem();
            return std::nullopt;
        }
        // The first record adds no wait, as `previous` starts at its offset. With a cap of
        // 1000000, offsets 0, 400000 and 9000000 lie at 0, 400000 and 1400000.
        within += timeline.gapUs(previous, record.offsetUs);
        previous = record.offsetUs;
        if (n % CaptureFile::indexStep == 0)
            timeline.places.append({n, record.offsetUs, within});
    }
    timeline.span = within;
    return timeline;
}

qint64 ReplayTimeline::seamAfter(qint64 spanUs) const {
    // Five records have four waits, so a span of 8000 gives 2000; a lone record has none to divide
    // by.
    const qint64 mean = records > 1 ? spanUs / (records - 1) : 0;
    const qint64 seam = std::max(mean, minSeamUs);
    return cap ? std::min(seam, *cap) : seam;
}

ReplayTimeline::Place ReplayTimeline::placeBefore(qint64 withinUs) const {
    // The last indexed record before that time: the first record at it or later comes after.
    const auto after =
        std::lower_bound(places.begin(), places.end(), withinUs,
                         [](const Place& place, qint64 us) { return place.withinUs < us; });
    // A place exactly at `withinUs` is passed over, since unindexed records just before it may
    // share its time.
    return after == places.begin() ? (places.isEmpty() ? Place{} : places.front())
                                   : *std::prev(after);
}

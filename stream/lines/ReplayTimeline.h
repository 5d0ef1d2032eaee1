#pragma once

#include "CaptureFile.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <optional>

// One loop of a capture in recorded time, as a replay paces it: each record at the waits of the
// recording from the first record on, every wait capped at --max-gap; after the last record the
// seam, the mean wait between records, before the next loop begins. For a client that joins a
// broadcast late it also knows where in a loop every indexed record lies. Pure apart from the
// one pass that build() may make over the file; once made it does not change.
class ReplayTimeline {
public:
    // The shortest seam, so that even a capture whose records all share one time takes some
    // time per loop, and an endless replay of it is not endless at one instant.
    static constexpr qint64 minSeamUs = 1000;

    // The timeline of `capture` with every wait capped at `maxGapUs` (none: as recorded; a cap
    // is minSeamUs or more). With
    // `placed`, it also knows where each indexed record lies, which with a cap takes one pass
    // over the file; nothing, with `error` saying why, when that pass finds the file changed
    // since it was checked.
    static std::optional<ReplayTimeline>
    build(const CaptureFile& capture, std::optional<qint64> maxGapUs, bool placed, QString& error);

    // The wait between a record at `fromUs` and the next one at `toUs` (their offsets).
    qint64 gapUs(qint64 fromUs, qint64 toUs) const {
        // Never back in time, not even in a file changed since it was checked.
        const qint64 gap = std::max<qint64>(toUs - fromUs, 0);
        return cap ? std::min(gap, *cap) : gap;
    }
    // After a loop whose last record came `spanUs` after its first: the wait until the next
    // loop's first record. The mean wait between records, at least minSeamUs, capped as every
    // wait is.
    qint64 seamAfter(qint64 spanUs) const;

    // Only when built `placed`:
    // From one loop's first record to the next loop's first record.
    qint64 loopUs() const { return span + seamAfter(span); }
    // An indexed record (a multiple of CaptureFile::indexStep) and when it comes within its
    // loop; reading on from it reaches the first record at `withinUs` or later within at most
    // CaptureFile::indexStep records, or the end of the loop.
    struct Place {
        qint64 record = 0;
        qint64 offsetUs = 0; // its offset in the file
        qint64 withinUs = 0;
    };
    Place placeBefore(qint64 withinUs) const;

private:
    qint64 records = 0;
    std::optional<qint64> cap;
    qint64 span = 0;     // from the first record to the last, waits capped
    QList<Place> places; // one per index entry of the capture
};

#pragma once

#include "CaptureReader.h"
#include "LineSource.h"
#include "ReplaySettings.h"

#include <QString>

#include <memory>
#include <optional>

// The lines of a capture file (or plain list), replayed: each record's bytes with a line feed,
// as often as the loops say. A capture's record is due at the start + its place on the
// timeline / speed (ReplayTimeline), a plain list's line at the interval as the walks' are. In
// Broadcast mode the start is the replay's origin, shared by every connection, and a stream
// that starts later begins with the record due then; otherwise the moment the stream's first
// record went out.
//
// It reads the file as the stream goes, one record ahead, through a CaptureReader of its own
// (opened on the stream's thread); a file that no longer holds what the check found ends the
// replay there, with one warning.
class ReplayLineSource final : public LineSource {
public:
    // `originUs`: when a broadcast began (ignored in Own mode). `intervalMs`: the operator's
    // interval as the stream starts, where a plain list joins a broadcast. `who` names the
    // stream in the warning ("client port 40112").
    ReplayLineSource(std::shared_ptr<const ReplaySettings> settings, qint64 originUs,
                     int intervalMs, QString who);
    ~ReplayLineSource() override;

    qint64 firstDueUs(qint64 startUs) override;
    bool hasLine(quint64 number) override;
    bool appendLine(QByteArray& out, quint64 number, qint64 stampMs) override;
    qint64 nextDueUs(quint64 number, qint64 dueUs, qint64 anchorUs, int intervalMs) override;
    // As appendLine() and nextDueUs() one at a time, each record copied in place in room made
    // once for them all.
    bool appendDueLines(QByteArray& out, quint64& number, qint64& dueUs, StreamClock& clock,
                        int intervalMs, qsizetype maxBytes) override;
    bool sendsEveryLineDue() const override { return paced(); }

    // True once the file was found changed, and the replay ended before its end.
    bool endedEarly() const { return failed; }

private:
    bool paced() const { return settings->capture.hasOffsets(); }
    // Starts the reader at the first record due at `startUs` or later, and says when that is
    // due; nothing if none is.
    std::optional<qint64> joinBroadcast(qint64 startUs);
    // From record `record` of loop `loop` on, at `withinUs` within the loop; false beyond the
    // last loop.
    bool startLoopAt(qint64 loop, qint64 record, qint64 offsetUs, qint64 withinUs);
    // The next record into `pending`, into the next loop after the last; false once there is
    // none.
    bool readNext();
    // What readNext() does after the usual record, and after any other status.
    void placePending();
    bool readAfter(CaptureReader::Status status);
    qint64 pendingDueUs() const;
    // The pending record's bytes and a line feed at `to`, where there is room for them.
    void putPending(char* to);

    const std::shared_ptr<const ReplaySettings> settings;
    const qint64 originUs;
    const int startIntervalMs;
    const QString who;
    std::optional<CaptureReader> reader;

    qint64 baseUs = 0;       // what the timeline's times count from
    qint64 loop = 0;         // of the pending record, from 0
    qint64 loopStartUs = 0;  // where the pending record's loop begins on the timeline
    qint64 withinUs = 0;     // where the pending record lies within its loop
    qint64 lastOffsetUs = 0; // the offset of the record read last, in the file
    // The record read ahead: a view into the reader's buffer, which nothing reads on from
    // until it has been appended.
    QByteArrayView pending;
    qint64 pendingOffsetUs = 0;
    bool hasPending = false;
    bool failed = false;
};

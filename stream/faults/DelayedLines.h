#pragma once

#include "LineDecision.h"
#include "LineFault.h"

#include <QByteArray>
#include <QtGlobal>

#include <deque>
#include <memory>
#include <vector>

// The lines a delay holds back on one connection, in the order they leave, each at its size and
// a small constant: their bytes one after the other in one buffer, beside a short record of when
// each leaves and how. Holds at most maxBytes of lines; one that does not fit is refused, and the
// stream drops it whole, as it drops lines for a client that is behind.
class DelayedLines {
public:
    static constexpr qsizetype maxBytes = 1 << 20;

    // Holds `out` until `leaveMs`, for the delay `delay`; false when it does not fit.
    bool hold(qint64 leaveMs, const LineDecision::Outcome& out, std::shared_ptr<LineFault> delay);

    bool isEmpty() const { return records.empty(); }
    // Of the first line to leave.
    qint64 firstLeaveMs() const { return records.front().leaveMs; }
    bool firstIsCleared() const { return delays[records.front().delay]->isCleared(); }
    // When the last line held leaves; a new one never leaves before it.
    qint64 lastLeaveMs() const { return records.back().leaveMs; }
    // The first line held, which leaves now.
    LineDecision::Outcome takeFirst();
    // Bytes held now.
    qsizetype heldBytes() const { return bytes.size() - head; }

private:
    struct Record {
        qint64 leaveMs;
        qint32 size;
        qint32 sliceBytes;
        qint32 sliceGapUs;
        quint8 ending; // LineDecision::Ending
        quint16 delay; // in `delays`
    };

    QByteArray bytes; // the lines held, from `head` on
    qsizetype head = 0;
    std::deque<Record> records;
    // The delays the records name; nearly always one.
    std::vector<std::shared_ptr<LineFault>> delays;
};

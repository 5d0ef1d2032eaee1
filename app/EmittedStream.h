#pragma once

#include "StreamSettings.h"

#include <QtGlobal>

// What --emit writes: the first lines a lone first client would receive, computed on the
// virtual clock (from its start time, or MJD 60000.5), so that a test can make its golden file
// with the program itself. With a replay, its lines (fewer when the replay ends first).
class EmittedStream {
public:
    // Writes `count` lines at `intervalMs` to standard output as bytes (no line-end translation)
    // and returns the exit status: 0, also when the reader stops reading early (a closed pipe);
    // 1, with the reason on standard error, when they could not be written (a full disk) or a
    // replayed file changed while it was read.
    static int write(qint64 count, int intervalMs, const StreamSettings& settings);
};

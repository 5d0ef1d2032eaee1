#pragma once

#include "CaptureFile.h"
#include "ReplaySpeed.h"
#include "ReplayTimeline.h"

#include <QtGlobal>

// What a replay of a capture file (or plain list) is, for every connection: the file as the
// check at start-up found it, its timeline, and how it is played.
struct ReplaySettings {
    enum class Mode {
        Own,      // every connection receives the capture from its first record
        Broadcast // one timeline from the start, as a live feed: a client joins where it is
    };

    CaptureFile capture;
    ReplayTimeline timeline; // built `placed` for Broadcast
    ReplaySpeed speed;
    qint64 loops = 1; // 0: endlessly
    Mode mode = Mode::Own;

    static const char* modeName(Mode mode) { return mode == Mode::Own ? "own" : "broadcast"; }
};

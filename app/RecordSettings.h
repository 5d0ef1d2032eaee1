#pragma once

#include "HostPort.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// What --record asks for: the source, the capture file and when to stop besides the source's
// end of stream and a stop request.
struct RecordSettings {
    HostPort source;
    QString out;
    std::optional<qint64> lines;     // stop after this many lines
    std::optional<qint64> durationS; // stop this many seconds after connecting
};

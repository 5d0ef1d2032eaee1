#include "EmittedStream.h"

#include "StandardOutput.h"
#include "StreamPreview.h"
#include "VirtualClock.h"

#include <QByteArray>

#include <cstdio>

int EmittedStream::write(qint64 count, int intervalMs, const StreamSettings& settings) {
    StandardOutput::writeBytesAsTheyAre();
    StreamPreview preview(settings.seed, intervalMs,
                          settings.virtualStartMs.value_or(VirtualClock::defaultStartMs));
    QByteArray out;
    for (qint64 i = 0; i < count; ++i) {
        out += preview.nextLine();
        if (out.size() >= (1 << 16) || i + 1 == count) {
            if (std::fwrite(out.constData(), 1, size_t(out.size()), stdout) != size_t(out.size()))
                return 1; // the reader has gone
            out.clear();
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

#include "EmittedStream.h"

#include "ReplayLineSource.h"
#include "StandardOutput.h"
#include "StreamPreview.h"
#include "VirtualClock.h"

#include <QByteArray>

#include <cstdio>

int EmittedStream::write(qint64 count, int intervalMs, const StreamSettings& settings) {
    StandardOutput::writeBytesAsTheyAre();
    const qint64 startMs = settings.virtualStartMs.value_or(VirtualClock::defaultStartMs);
    std::unique_ptr<StreamPreview> preview;
    const ReplayLineSource* replay = nullptr;
    if (settings.replay) {
        // A lone first client of a broadcast connects as it begins.
        auto source = std::make_unique<ReplayLineSource>(settings.replay, startMs * 1000,
                                                         intervalMs, QStringLiteral("--emit"));
        replay = source.get();
        preview = std::make_unique<StreamPreview>(std::move(source), intervalMs, startMs);
    } else {
        preview = std::make_unique<StreamPreview>(settings.seed, intervalMs, startMs);
    }
    QByteArray out;
    bool more = true;
    for (qint64 i = 0; i < count && more; ++i) {
        const QByteArray line = preview->nextLine();
        more = !line.isEmpty(); // a replay may end first
        out += line;
        if (out.size() >= (1 << 16) || i + 1 == count || !more) {
            if (std::fwrite(out.constData(), 1, size_t(out.size()), stdout) != size_t(out.size()))
                return 1; // the reader has gone
            out.clear();
        }
    }
    // A capture that changed while it was read gave less than it holds: said, and a failure.
    if (std::fflush(stdout) != 0 || (replay && replay->endedEarly()))
        return 1;
    return 0;
}

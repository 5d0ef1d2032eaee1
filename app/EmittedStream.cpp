#include "EmittedStream.h"

#include "ProgramLog.h"
#include "ReplayLineSource.h"
#include "StandardOutput.h"
#include "StreamPreview.h"
#include "VirtualClock.h"

#include <QByteArray>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The exit status after writing to standard output: 0 when all went; 0 too, without a word,
// when the reader has gone (as `head` does once it has what it wanted); otherwise 1, with the
// reason on standard error (a full disk, say).
int outcome(bool written) {
    if (written || errno == EPIPE)
        return 0;
    ProgramLog::error(QStringLiteral("cannot write the lines to standard output: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
    return 1;
}

} // namespace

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
            errno = 0;
            if (std::fwrite(out.constData(), 1, size_t(out.size()), stdout) != size_t(out.size()))
                return outcome(false);
            out.clear();
        }
    }
    errno = 0;
    if (const int status = outcome(std::fflush(stdout) == 0); status != 0)
        return status;
    // A capture that changed while it was read gave less than it holds: said, and a failure.
    return replay && replay->endedEarly() ? 1 : 0;
}

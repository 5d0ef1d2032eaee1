#include "EmittedStream.h"

#include "ProgramLog.h"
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
    StreamPreview preview(settings.seed, intervalMs,
                          settings.virtualStartMs.value_or(VirtualClock::defaultStartMs));
    QByteArray out;
    for (qint64 i = 0; i < count; ++i) {
        out += preview.nextLine();
        if (out.size() >= (1 << 16) || i + 1 == count) {
            errno = 0;
            if (std::fwrite(out.constData(), 1, size_t(out.size()), stdout) != size_t(out.size()))
                return outcome(false);
            out.clear();
        }
    }
    errno = 0;
    return outcome(std::fflush(stdout) == 0);
}

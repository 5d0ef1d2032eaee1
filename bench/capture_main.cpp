// A large capture file: how fast the start-up scan goes through it, beside a plain read of the
// same file and a bare count of its line feeds (the least any scan must do), how much anonymous
// memory readers replaying it add, and what a late joiner's seek costs.
//
//   bench_capture [--mb N] [--readers R] [--dir DIR]
//
// Writes an N MB capture (default 1024) of sample-like lines into a temporary folder in DIR
// (default: the current one; not /tmp, which may be memory) and removes it at the end. The
// page cache is warm after the write: the figures are of the program's own work, not of the
// disk.

#include "CaptureFile.h"
#include "CaptureReader.h"
#include "CaptureWriter.h"
#include "MonotonicClock.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Anonymous resident memory of this process (heap, stacks), in KiB; page cache is not in it.
qint64 anonKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

double seconds(std::int64_t fromNs) {
    return double(MonotonicClock::nowNs() - fromNs) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    qint64 megabytes = 1024;
    int readerCount = 10;
    QString folder = QStringLiteral(".");
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--mb")
            megabytes = std::atoll(argv[i + 1]);
        else if (option == "--readers")
            readerCount = std::atoi(argv[i + 1]);
        else if (option == "--dir")
            folder = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (megabytes < 1 || readerCount < 1) {
        std::fprintf(stderr, "usage: bench_capture [--mb N] [--readers R] [--dir DIR]\n");
        return 2;
    }
    QTemporaryDir dir(folder + QStringLiteral("/bench_capture-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(folder));
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("big.cap"));
    const qint64 bytes = megabytes << 20;

    // Lines of the program's own shape, 71 bytes, 100 µs apart.
    std::int64_t t = MonotonicClock::nowNs();
    CaptureWriter writer(path);
    if (!writer.open() || !writer.writeHeader({"127.0.0.1:4242", 1797460631123})) {
        std::fprintf(stderr, "%s\n", qPrintable(writer.error()));
        return 1;
    }
    char line[80];
    qint64 written = 0;
    qint64 count = 0;
    while (written < bytes) {
        const int n = std::snprintf(line, sizeof line,
                                    "61389.%08lld,   Key%d,    4454.96,   -4454.96,     104.45,    "
                                    "9554.50",
                                    static_cast<long long>(count % 100000000), int(count % 2) + 1);
        if (!writer.writeRecord(count * 100, QByteArrayView(line, n))) {
            std::fprintf(stderr, "%s\n", qPrintable(writer.error()));
            return 1;
        }
        written += n + 2 + qint64(std::to_string(count * 100).size());
        ++count;
    }
    if (!writer.commit()) {
        std::fprintf(stderr, "%s\n", qPrintable(writer.error()));
        return 1;
    }
    const double writeS = seconds(t);
    const double mb = double(QFile(path).size()) / (1 << 20);

    // Yardsticks: reading the file, and reading it while counting its line feeds.
    const auto plainRead = [&path](bool countLines) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return -1.0;
        std::vector<char> buffer(1 << 20);
        qint64 lines = 0;
        const std::int64_t from = MonotonicClock::nowNs();
        for (qint64 n; (n = file.read(buffer.data(), qint64(buffer.size()))) > 0;) {
            for (const char* p = buffer.data();
                 countLines && (p = static_cast<const char*>(
                                    std::memchr(p, '\n', size_t(buffer.data() + n - p))));
                 ++p)
                ++lines;
        }
        const double s = seconds(from);
        return countLines && lines == 0 ? -1.0 : s;
    };
    (void)plainRead(false); // once to warm the cache alike for all that follow
    const double readS = plainRead(false);
    const double countS = plainRead(true);

    const qint64 anonBeforeScan = anonKb();
    t = MonotonicClock::nowNs();
    const CaptureFile capture = CaptureFile::scan(path);
    const double scanS = seconds(t);
    if (!capture.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(capture.error()));
        return 1;
    }
    const qint64 anonAfterScan = anonKb();

    // Readers replaying it at once, a record from each in turn, to the end.
    const qint64 anonBefore = anonKb();
    qint64 anonPeak = anonBefore;
    t = MonotonicClock::nowNs();
    {
        std::vector<std::unique_ptr<CaptureReader>> readers;
        for (int i = 0; i < readerCount; ++i)
            readers.push_back(std::make_unique<CaptureReader>(capture));
        std::vector<CaptureReader::Record> records(static_cast<size_t>(readerCount));
        for (qint64 r = 0; r < capture.records(); ++r) {
            for (int i = 0; i < readerCount; ++i)
                if (readers[size_t(i)]->next(records[size_t(i)]) != CaptureReader::Status::Record) {
                    std::fprintf(stderr, "reader %d: %s\n", i,
                                 qPrintable(readers[size_t(i)]->problem()));
                    return 1;
                }
            if (r % 1000000 == 0)
                anonPeak = std::max(anonPeak, anonKb());
        }
        anonPeak = std::max(anonPeak, anonKb());
    }
    const double replayS = seconds(t);

    // Late joiners: seeks to offsets spread over the whole capture.
    constexpr int seeks = 1000;
    CaptureReader joiner(capture);
    std::mt19937_64 random(5489);
    CaptureReader::Record record;
    t = MonotonicClock::nowNs();
    for (int i = 0; i < seeks; ++i) {
        joiner.seekToOffset(qint64(random() % quint64(capture.lastOffsetUs() + 1)));
        if (joiner.next(record) != CaptureReader::Status::Record)
            return 1;
    }
    const double seekS = seconds(t);

    std::printf("## Capture file, %.0f MiB, %lld records of 71 bytes, index of %lld entries\n\n",
                mb, static_cast<long long>(capture.records()),
                static_cast<long long>(capture.index().size()));
    std::printf("| what | s | MiB/s |\n|---|---:|---:|\n");
    std::printf("| writing it (CaptureWriter) | %.2f | %.0f |\n", writeS, mb / writeS);
    std::printf("| yardstick: read() in 1 MiB pieces | %.2f | %.0f |\n", readS, mb / readS);
    std::printf("| yardstick: read() and count line feeds (memchr) | %.2f | %.0f |\n", countS,
                mb / countS);
    std::printf("| scan (CaptureFile::scan) | %.2f | %.0f |\n", scanS, mb / scanS);
    std::printf("| scan ÷ counting line feeds | %.2f | |\n", scanS / countS);
    std::printf("| %d readers to the end, in turn | %.2f | %.0f |\n\n", readerCount, replayS,
                mb * readerCount / replayS);
    std::printf("| memory | KiB |\n|---|---:|\n");
    std::printf("| anonymous, added by the scan (kept: its index) | %lld |\n",
                static_cast<long long>(anonAfterScan - anonBeforeScan));
    std::printf("| anonymous, added by %d readers at most (budget: 65536) | %lld |\n\n",
                readerCount, static_cast<long long>(anonPeak - anonBefore));
    std::printf("| late joiner | µs |\n|---|---:|\n");
    std::printf("| seekToOffset() and the record, mean of %d | %.1f |\n", seeks,
                seekS * 1e6 / seeks);
    return 0;
}

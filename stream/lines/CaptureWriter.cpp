/*
 * Gathers the header and records in memory, writes them out in pieces and lets commit() put the
 * finished file in place. The calls go open(), writeHeader(), writeRecord() for each record,
 * commit(). The first failure is final: its message stays, the write is cancelled and later writes
 * return false. A refused record therefore costs the whole file, not just itself.
 */
#include "CaptureWriter.h"

namespace {

// Records gather in memory up to this size before they are written.
constexpr qsizetype writeChunk = 64 * 1024;

} // namespace

CaptureWriter::CaptureWriter(const QString& path) : file(path) {}

bool CaptureWriter::open() {
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(QStringLiteral("cannot create it: %1").arg(file.errorString()));
    return true;
}

bool CaptureWriter::writeHeader(const CaptureFormat::Header& header) {
    if (!errorText.isEmpty())
        return false;
    if (this->header)
        return fail(QStringLiteral("the header is written already"));
    QString why;
    const QByteArray line = CaptureFormat::headerLine(header);
    // What the reader would make of it: a source that is no HOST:PORT would spoil the file.
    if (!CaptureFormat::parseHeader(QByteArrayView(line).chopped(1), why))
        return fail(why);
    pendingBytes += line;
    this->header = true;
    return true;
}

bool CaptureWriter::writeRecord(qint64 offsetUs, QByteArrayView line) {
    if (!errorText.isEmpty())
        return false;
    if (!header)
        return fail(QStringLiteral("a record before the header"));
    // The reader would take what follows the line feed for a line of its own.
    if (line.contains('\n'))
        return fail(QStringLiteral("a line feed inside a line"));
    if (line.size() > CaptureFormat::maxLineBytes)
        return fail(QStringLiteral("line of %1 bytes, over the limit of %2")
                        .arg(line.size())
                        .arg(CaptureFormat::maxLineBytes));
    // lastOffset means nothing before the first record, which may have any offset in range.
    if (offsetUs < 0 || offsetUs > CaptureFormat::maxOffsetUs ||
        (count > 0 && offsetUs < lastOffset))
        return fail(QStringLiteral("offset %1 out of order (the one before: %2)")
                        .arg(offsetUs)
                        .arg(lastOffset));
    CaptureFormat::appendRecord(pendingBytes, offsetUs, line);
    lastOffset = offsetUs;
    ++count;
    // False here can also mean that the record was accepted but the gathered piece could not be
    // written.
    return pendingBytes.size() < writeChunk || flush();
}

bool CaptureWriter::flush() {
    if (!errorText.isEmpty())
        return false;
    if (pendingBytes.isEmpty())
        return true;
    // A short write counts as a failure too; what is left over is not tried again.
    if (file.write(pendingBytes) != pendingBytes.size())
        return fail(QStringLiteral("cannot write: %1").arg(file.errorString()));
    pendingBytes.resize(0); // keeps its room for the next piece
    return true;
}

bool CaptureWriter::commit() {
    // An earlier error skips this check and makes flush() return false, so its message is the one
    // kept. A header without records is enough to commit.
    if (!header && errorText.isEmpty())
        return fail(QStringLiteral("no header written"));
    if (!flush())
        return false;
    if (!file.commit())
        return fail(QStringLiteral("cannot write: %1").arg(file.errorString()));
    return true;
}

// Later failures do not replace the first message. After cancelWriting() QSaveFile no longer
// replaces the target, whatever is called next.
bool CaptureWriter::fail(const QString& what) {
    if (errorText.isEmpty())
        errorText = QStringLiteral("%1: %2").arg(file.fileName(), what);
    file.cancelWriting();
    return false;
}

#include "ImageTable.h"

#include <QByteArray>

namespace {

int walks = 0;
int decompressions = 0;

QImage::Format formatOf(const ImageEntry& entry) {
    switch (entry.depth) {
    case 32:
        return entry.hasalpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    case 8:
        return QImage::Format_Indexed8;
    case 1:
        return QImage::Format_Mono; // most significant bit first
    default:
        return QImage::Format_Invalid;
    }
}

QImage decode(const ImageEntry& entry) {
    ++decompressions;
    const QByteArray pixels = qUncompress(entry.bytes, static_cast<qsizetype>(entry.bytecount));
    const QImage::Format format = formatOf(entry);
    if (format == QImage::Format_Invalid || entry.width <= 0 || entry.height <= 0)
        return QImage();
    // Rows are padded to 32 bits, as the toolkit's images hold them.
    const qsizetype bytesPerLine = (qsizetype(entry.width) * entry.depth + 31) / 32 * 4;
    // Never let the image read past what was actually decompressed.
    if (pixels.size() < bytesPerLine * entry.height)
        return QImage();
    const QImage view(reinterpret_cast<const uchar*>(pixels.constData()), entry.width, entry.height,
                      bytesPerLine, format);
    // A deep copy, so that the image outlives the decompression buffer.
    QImage image = view.copy();
    if (entry.palette && entry.colorcount > 0)
        image.setColorTable(QList<QRgb>(entry.palette, entry.palette + entry.colorcount));
    return image;
}

} // namespace

QImage lookupImage(const QString& name) {
    ++walks;
    for (const ImageEntry* entry = imagetable; entry->bytes; ++entry) {
        if (QString::fromUtf8(entry->name) == name)
            return decode(*entry);
    }
    return QImage();
}

int imageTableWalks() {
    return walks;
}

int imageDecompressions() {
    return decompressions;
}

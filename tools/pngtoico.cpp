// Build step for Windows: wraps a PNG unchanged into a one-entry .ico file, from which the
// resource compiler makes the executable's icon group.
// Usage: pngtoico <in.png> <out.ico>
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QString>
#include <QtEndian>

#include <cstdio>

namespace {

void appendLE16(QByteArray& out, quint16 v) {
    const quint16 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

void appendLE32(QByteArray& out, quint32 v) {
    const quint32 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

// An .ico directory entry stores 1..255 as is and 256 or more as 0.
char sizeByte(int pixels) {
    return pixels >= 1 && pixels < 256 ? static_cast<char>(pixels) : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pngtoico <in.png> <out.ico>\n");
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "pngtoico: cannot read %s\n", argv[1]);
        return 1;
    }
    QByteArray png = in.readAll();
    QSize size;
    if (png.startsWith("\x89PNG\r\n\x1a\n")) {
        QBuffer buffer(&png);
        size = QImageReader(&buffer, "png").size();
    }
    if (!size.isValid()) {
        std::fprintf(stderr, "pngtoico: %s is not a PNG picture\n", argv[1]);
        return 1;
    }

    constexpr quint32 headerBytes = 6 + 16;
    QByteArray ico;
    appendLE16(ico, 0); // reserved
    appendLE16(ico, 1); // type: icon
    appendLE16(ico, 1); // one image
    ico.append(sizeByte(size.width()));
    ico.append(sizeByte(size.height()));
    ico.append('\0');    // no palette
    ico.append('\0');    // reserved
    appendLE16(ico, 1);  // colour planes
    appendLE16(ico, 32); // bits per pixel
    appendLE32(ico, static_cast<quint32>(png.size()));
    appendLE32(ico, headerBytes);
    ico.append(png);

    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(ico) != ico.size() ||
        !out.flush()) {
        std::fprintf(stderr, "pngtoico: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

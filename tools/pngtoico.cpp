// Build step for Windows: wraps PNG pictures unchanged, in the order given, into one .ico file,
// from which the resource compiler makes the executable's icon group (the first picture becomes
// icon resource 1).
// Usage: pngtoico <out.ico> <in.png> [<in.png> ...]
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QString>
#include <QtEndian>

#include <cstdio>
#include <vector>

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
    if (argc < 3) {
        std::fprintf(stderr, "usage: pngtoico <out.ico> <in.png> [<in.png> ...]\n");
        return 2;
    }
    struct Picture {
        QByteArray png;
        QSize size;
    };
    std::vector<Picture> pictures;
    for (int i = 2; i < argc; ++i) {
        QFile in(QString::fromLocal8Bit(argv[i]));
        if (!in.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "pngtoico: cannot read %s\n", argv[i]);
            return 1;
        }
        Picture picture{in.readAll(), {}};
        if (picture.png.startsWith("\x89PNG\r\n\x1a\n")) {
            QBuffer buffer(&picture.png);
            picture.size = QImageReader(&buffer, "png").size();
        }
        if (!picture.size.isValid()) {
            std::fprintf(stderr, "pngtoico: %s is not a PNG picture\n", argv[i]);
            return 1;
        }
        pictures.push_back(picture);
    }

    const auto count = static_cast<quint16>(pictures.size());
    QByteArray ico;
    appendLE16(ico, 0); // reserved
    appendLE16(ico, 1); // type: icon
    appendLE16(ico, count);
    quint32 offset = 6 + 16 * quint32(count);
    for (const Picture& picture : pictures) {
        ico.append(sizeByte(picture.size.width()));
        ico.append(sizeByte(picture.size.height()));
        ico.append('\0');    // no palette
        ico.append('\0');    // reserved
        appendLE16(ico, 1);  // colour planes
        appendLE16(ico, 32); // bits per pixel
        appendLE32(ico, static_cast<quint32>(picture.png.size()));
        appendLE32(ico, offset);
        offset += static_cast<quint32>(picture.png.size());
    }
    for (const Picture& picture : pictures)
        ico.append(picture.png);

    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(ico) != ico.size() ||
        !out.flush()) {
        std::fprintf(stderr, "pngtoico: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

// Build step: writes a picture scaled to a square size, for the desktop icon theme's fixed sizes.
// Usage: scaleimage <in.png> <size> <out.png>
#include <QImage>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    bool ok = false;
    const int size = argc == 4 ? QByteArray(argv[2]).toInt(&ok) : 0;
    if (!ok || size <= 0) {
        std::fprintf(stderr, "usage: scaleimage <in.png> <size> <out.png>\n");
        return 2;
    }
    const QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull()) {
        std::fprintf(stderr, "scaleimage: cannot read %s\n", argv[1]);
        return 1;
    }
    const QImage scaled = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!scaled.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "scaleimage: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}

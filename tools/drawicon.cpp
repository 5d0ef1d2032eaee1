// Draws the program's icon: a rounded tile with a scope screen, a signal trace and the name.
// The committed PNGs (app/images/orvix_w_txt.png, and orvix_16.png and orvix_24.png) are this
// program's output; the build does not run it. Usage: drawicon <out.png> [16|24]
// The small sizes are drawn for their pixel grid rather than scaled down, where the name and a
// thin trace would blur into grey: no name, a larger screen and a trace of whole pixels.
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

constexpr int side = 337;

void drawShadow(QPainter& p, const QRectF& tile, qreal radius) {
    // A soft shadow from stacked, slightly larger tiles of low opacity.
    p.setPen(Qt::NoPen);
    for (int i = 14; i >= 1; --i) {
        const qreal grow = i;
        QRectF r = tile.adjusted(-grow, -grow + 6, grow, grow + 6);
        p.setBrush(QColor(0, 0, 0, 9));
        p.drawRoundedRect(r, radius + grow, radius + grow);
    }
}

void drawTile(QPainter& p, const QRectF& tile, qreal radius) {
    QLinearGradient body(tile.topLeft(), tile.bottomLeft());
    body.setColorAt(0.0, QColor(0x2f, 0x6f, 0x9c));
    body.setColorAt(1.0, QColor(0x14, 0x23, 0x45));
    p.setBrush(body);
    p.setPen(QPen(QColor(0x0b, 0x16, 0x2c), 2.0));
    p.drawRoundedRect(tile, radius, radius);

    // Gloss on the upper half.
    QLinearGradient gloss(tile.topLeft(), QPointF(tile.left(), tile.center().y()));
    gloss.setColorAt(0.0, QColor(255, 255, 255, 60));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawRoundedRect(tile.adjusted(3, 3, -3, -3), radius - 3, radius - 3);
}

void drawScreen(QPainter& p, const QRectF& screen) {
    QRadialGradient glass(screen.center(), screen.width() * 0.7);
    glass.setColorAt(0.0, QColor(0x10, 0x2a, 0x2e));
    glass.setColorAt(1.0, QColor(0x06, 0x10, 0x18));
    p.setBrush(glass);
    p.setPen(QPen(QColor(0x8f, 0xc9, 0xe8, 160), 2.5));
    p.drawRoundedRect(screen, 18, 18);

    p.save();
    QPainterPath clip;
    clip.addRoundedRect(screen.adjusted(2, 2, -2, -2), 16, 16);
    p.setClipPath(clip);
    p.setPen(QPen(QColor(0x3e, 0xe8, 0xb5, 40), 1.5));
    for (int i = 1; i < 6; ++i) {
        const qreal x = screen.left() + screen.width() * i / 6.0;
        p.drawLine(QPointF(x, screen.top()), QPointF(x, screen.bottom()));
    }
    for (int i = 1; i < 4; ++i) {
        const qreal y = screen.top() + screen.height() * i / 4.0;
        p.drawLine(QPointF(screen.left(), y), QPointF(screen.right(), y));
    }

    // The trace: a damped sine running into a train of sample pulses.
    QPainterPath trace;
    const qreal mid = screen.center().y();
    const qreal left = screen.left() + 10;
    const qreal width = screen.width() - 20;
    for (int i = 0; i <= 120; ++i) {
        const qreal t = i / 120.0;
        const qreal x = left + t * width * 0.55;
        const qreal y = mid - std::sin(t * 5.0 * std::numbers::pi) * 48.0 * (1.0 - 0.55 * t);
        if (i == 0)
            trace.moveTo(x, y);
        else
            trace.lineTo(x, y);
    }
    qreal x = left + width * 0.55;
    const qreal step = width * 0.45 / 3.0;
    for (int i = 0; i < 3; ++i) {
        trace.lineTo(x, mid - 34);
        trace.lineTo(x + step * 0.45, mid - 34);
        trace.lineTo(x + step * 0.45, mid);
        x += step;
        trace.lineTo(x, mid);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x3e, 0xe8, 0xb5, 55), 16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(trace);
    p.setPen(QPen(QColor(0x6b, 0xff, 0xcf), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(trace);
    p.restore();
}

// The name in stroked capitals, independent of installed fonts.
void drawName(QPainter& p, qreal top, qreal height) {
    const qreal bottom = top + height;
    QPainterPath name;
    qreal x = 56;
    name.addEllipse(QRectF(x, top, 40, height)); // O
    x += 40 + 18;
    name.moveTo(x, bottom); // R
    name.lineTo(x, top);
    name.lineTo(x + 18, top);
    name.arcTo(QRectF(x + 4, top, 28, height * 0.5), 90, -180);
    name.lineTo(x, top + height * 0.5);
    name.moveTo(x + 16, top + height * 0.5);
    name.lineTo(x + 34, bottom);
    x += 36 + 18;
    name.moveTo(x, top); // V
    name.lineTo(x + 19, bottom);
    name.lineTo(x + 38, top);
    x += 38 + 18;
    name.moveTo(x, top); // I
    name.lineTo(x, bottom);
    x += 18;
    name.moveTo(x, top); // X
    name.lineTo(x + 38, bottom);
    name.moveTo(x + 38, top);
    name.lineTo(x, bottom);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 0, 0, 90), 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(name.translated(0, 3));
    p.setPen(QPen(QColor(0xf4, 0xf8, 0xff), 11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(name);
}

// One small size: the screen inside the tile, and the trace as a path of horizontal and vertical
// runs of whole pixels, `pen` pixels thick, each point the run's top-left pixel.
struct SmallLayout {
    int size;
    qreal radius;
    QRect screen;
    int pen;
    std::vector<QPoint> trace;
};

// A spike up, a spike down, then square pulses: the big icon's trace, in few pixels.
const SmallLayout smallLayouts[] = {
    {16,
     3,
     QRect(2, 2, 12, 10),
     1,
     {{3, 7},
      {4, 7},
      {4, 3},
      {5, 3},
      {5, 9},
      {6, 9},
      {6, 7},
      {8, 7},
      {8, 4},
      {10, 4},
      {10, 8},
      {12, 8}}},
    {24,
     4,
     QRect(3, 3, 18, 14),
     2,
     {{4, 10},
      {6, 10},
      {6, 4},
      {9, 4},
      {9, 14},
      {12, 14},
      {12, 10},
      {14, 10},
      {14, 6},
      {18, 6},
      {18, 10}}},
};

QImage drawSmall(const SmallLayout& l) {
    QImage image(l.size, l.size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(0.5, 0.5, l.size - 1, l.size - 1);
    QLinearGradient body(tile.topLeft(), tile.bottomLeft());
    body.setColorAt(0.0, QColor(0x3a, 0x80, 0xb0));
    body.setColorAt(1.0, QColor(0x14, 0x23, 0x45));
    p.setBrush(body);
    p.setPen(QPen(QColor(0x0b, 0x16, 0x2c), 1.0));
    p.drawRoundedRect(tile, l.radius, l.radius);

    // Screen and trace on whole pixels, so that they stay sharp.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(l.screen, QColor(0x04, 0x0c, 0x12));
    for (size_t i = 1; i < l.trace.size(); ++i) {
        const QPoint a = l.trace[i - 1], b = l.trace[i];
        const QPoint topLeft(std::min(a.x(), b.x()), std::min(a.y(), b.y()));
        const QPoint bottomRight(std::max(a.x(), b.x()) + l.pen - 1,
                                 std::max(a.y(), b.y()) + l.pen - 1);
        p.fillRect(QRect(topLeft, bottomRight), QColor(0x6b, 0xff, 0xcf));
    }
    return image;
}

QImage drawLarge() {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF tile(22.5, 16.5, 292, 292);
        const qreal radius = 62;
        drawShadow(p, tile, radius);
        drawTile(p, tile, radius);
        drawScreen(p, QRectF(46.5, 42.5, 244, 150));
        drawName(p, 218, 60);
    }
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: drawicon <out.png> [16|24]\n");
        return 2;
    }
    QImage image;
    if (argc == 2)
        image = drawLarge();
    for (const SmallLayout& l : smallLayouts)
        if (argc == 3 && std::atoi(argv[2]) == l.size)
            image = drawSmall(l);
    if (image.isNull()) {
        std::fprintf(stderr, "drawicon: no drawing for size %s\n", argv[2]);
        return 2;
    }
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "drawicon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

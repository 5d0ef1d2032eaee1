// The program as linked with its image collection registered at load: the window carries the icon.
#include "ImageTable.h"
#include "MimeSourceFactory.h"
#include "ServerFixture.h"
#include "ServerGui.h"

#include <QTest>

#include <algorithm>
#include <cmath>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

class TestWindowIcon : public QObject {
    Q_OBJECT

private slots:
    void windowCarriesTheIconDecompressedOnce();
    void smallSizesAreDrawnForTheirSize_data();
    void smallSizesAreDrawnForTheirSize();
};

namespace {

double luminance(QRgb c) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// The share of the picture's central quarter that stands out at 7:1 or more against the darkest
// pixel there: the mark that makes the icon out at a glance, rather than a blur.
double sharpMarkShare(const QImage& image) {
    const int s = image.width();
    QList<double> central;
    for (int y = s / 4; y < s - s / 4; ++y)
        for (int x = s / 4; x < s - s / 4; ++x)
            central << luminance(image.pixel(x, y));
    const double darkest = *std::min_element(central.begin(), central.end());
    const auto sharp = std::count_if(central.begin(), central.end(), [darkest](double l) {
        return (l + 0.05) / (darkest + 0.05) >= 7;
    });
    return double(sharp) / central.size();
}

// Where a shown image and a picture differ beyond what a pixmap can hold of the picture; empty
// when they match. A pixmap keeps its colours premultiplied by alpha, so the picture's own
// values do not survive the way back where alpha is partial: compare the premultiplied forms.
// The processor's vector code may round a channel the other way than the plain code did, so a
// few pixels may differ by one in a channel, never by more.
QString premultipliedDifference(const QImage& shown, const QImage& picture) {
    if (shown.size() != picture.size())
        return QStringLiteral("size %1x%2, the picture %3x%4")
            .arg(shown.width())
            .arg(shown.height())
            .arg(picture.width())
            .arg(picture.height());
    const QImage a = shown.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int maxOffByOne = a.width() * a.height() / 100;
    int offByOne = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = rowA[x], q = rowB[x];
            const int most =
                std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            if (most > 1)
                return QStringLiteral("pixel (%1, %2): %3, the picture %4")
                    .arg(x)
                    .arg(y)
                    .arg(p, 8, 16, QLatin1Char('0'))
                    .arg(q, 8, 16, QLatin1Char('0'));
            offByOne += most;
        }
    }
    if (offByOne > maxOffByOne)
        return QStringLiteral("%1 pixels off by one, at most %2 expected")
            .arg(offByOne)
            .arg(maxOffByOne);
    return QString();
}

} // namespace

void TestWindowIcon::windowCarriesTheIconDecompressedOnce() {
    QTest::failOnWarning(QRegularExpression(QStringLiteral("fromMimeSource")));
    const int before = imageDecompressions();
    ServerCore firstCore(ServerFixture::onFreePort());
    ServerGui first(firstCore);
    ServerCore secondCore(ServerFixture::onFreePort());
    ServerGui second(secondCore);
    QCOMPARE(imageDecompressions(), before + 1);

    const QIcon icon = second.windowIcon();
    QVERIFY(!icon.isNull());
    QVERIFY(icon.availableSizes().contains(QSize(337, 337)));
    const QString difference = premultipliedDifference(icon.pixmap(QSize(337, 337)).toImage(),
                                                       QImage(QStringLiteral(ORVIX_ICON_PICTURE)));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
#ifdef Q_OS_WIN
    if (QGuiApplication::platformName() == QLatin1String("windows")) {
        // What the title bar and the task bar show: the icons the system window carries.
        const auto hwnd = reinterpret_cast<HWND>(second.winId());
        QVERIFY(::SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0) != 0);
        QVERIFY(::SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0) != 0);
    }
#endif
}

void TestWindowIcon::smallSizesAreDrawnForTheirSize_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("16") << 16;
    QTest::newRow("24") << 24;
}

// Title bars and task bars show 16 and 24 pixels: there the icon is drawn for its size, not the
// big picture scaled down, where the name and the thin trace blur into grey.
void TestWindowIcon::smallSizesAreDrawnForTheirSize() {
    QFETCH(int, size);
    ServerCore guiCore(ServerFixture::onFreePort());
    ServerGui gui(guiCore);
    const QIcon icon = gui.windowIcon();
    QVERIFY(icon.availableSizes().contains(QSize(size, size)));
    const QImage shown =
        icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage scaled = QImage(QStringLiteral(ORVIX_ICON_PICTURE))
                              .scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shown.size(), QSize(size, size));

    double difference = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const QRgb a = shown.pixel(x, y), b = scaled.pixel(x, y);
            difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                          std::abs(qBlue(a) - qBlue(b)) + std::abs(qAlpha(a) - qAlpha(b));
        }
    difference /= size * size * 4;
    QVERIFY2(difference > 20, qPrintable(QString::number(difference))); // of 255

    // Scaled down, about a tenth of the centre stands out; drawn, a good third.
    QVERIFY2(sharpMarkShare(shown) >= 0.25, qPrintable(QString::number(sharpMarkShare(shown))));
}

QTEST_MAIN(TestWindowIcon)
#include "tst_windowicon.moc"

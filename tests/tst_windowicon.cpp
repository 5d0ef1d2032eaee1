// The program as linked with its image collection registered at load: the window carries the icon.
#include "ImageTable.h"
#include "MimeSourceFactory.h"
#include "ServerGui.h"

#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

class TestWindowIcon : public QObject {
    Q_OBJECT

private slots:
    void windowCarriesTheIconDecompressedOnce();
};

void TestWindowIcon::windowCarriesTheIconDecompressedOnce() {
    QTest::failOnWarning(QRegularExpression(QStringLiteral("fromMimeSource")));
    const int before = imageDecompressions();
    ServerGui first(0);
    ServerGui second(0);
    QCOMPARE(imageDecompressions(), before + 1);

    const QIcon icon = second.windowIcon();
    QVERIFY(!icon.isNull());
    QVERIFY(icon.availableSizes().contains(QSize(337, 337)));
    const QImage shown =
        icon.pixmap(QSize(337, 337)).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage picture =
        QImage(QStringLiteral(ORVIX_ICON_PICTURE)).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(shown == picture);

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

QTEST_MAIN(TestWindowIcon)
#include "tst_windowicon.moc"

// The program as linked with its image collection registered at load: the window carries the icon.
#include "ImageTable.h"
#include "MimeSourceFactory.h"
#include "ServerGui.h"

#include <QTest>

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
}

QTEST_MAIN(TestWindowIcon)
#include "tst_windowicon.moc"

// The image collection and its factories, built WITHOUT the load-time registration: the window
// must then open without its icon.
#include "ImageTable.h"
#include "MimeSource.h"
#include "MimeSourceFactory.h"
#include "MimeSourceFactory_orvix.h"
#include "ServerFixture.h"
#include "ServerGui.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

const QString iconName = QStringLiteral("orvix_w_txt.png");
// ignoreMessage compares the whole text, and a test also fails if the announced message never
// comes, so this must match the warning to the letter.
const char* const missingWarning =
    "QPixmap::fromMimeSource: Cannot find pixmap \"orvix_w_txt.png\" in the mime source factory";

// Brought to ARGB32 because QImage's comparison also takes the format into account.
QImage committedPicture() {
    return QImage(QStringLiteral(ORVIX_ICON_PICTURE)).convertToFormat(QImage::Format_ARGB32);
}

// Adds a factory to the default one for the length of a scope.
class AddedFactory {
public:
    // The factory is not deleted here, so it must outlive this object; declare it before the scope
    // that holds the AddedFactory.
    explicit AddedFactory(MimeSourceFactory* f) : factory(f) {
        MimeSourceFactory::defaultFactory()->addFactory(factory);
    }
    // Runs as well when a failed check returns early from the test, so no later test finds the
    // factory still added.
    ~AddedFactory() { MimeSourceFactory::defaultFactory()->removeFactory(factory); }
    // A copy would remove the same factory a second time.
    AddedFactory(const AddedFactory&) = delete;
    AddedFactory& operator=(const AddedFactory&) = delete;

private:
    MimeSourceFactory* factory;
};

} // namespace

class TestImageCollection : public QObject {
    Q_OBJECT

private slots:
    void lookupMatchesWholeNameExactly_data();
    void lookupMatchesWholeNameExactly();
    void decodedImageIsTheCommittedPicture();
    void secondRequestIsServedFromTheCache();
    void nullNameSkipsTheTableEmptyNameDoesNot_data();
    void nullNameSkipsTheTableEmptyNameDoesNot();
    void defaultFactoryAsksAddedFactoriesUntilRemoved();
    void pixmapFallsBackToAFileOfThatName();
    void windowOpensWithoutIconWhenCollectionIsNotRegistered();
};

void TestImageCollection::lookupMatchesWholeNameExactly_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::newRow("exact") << iconName << true;
    QTest::newRow("all upper case") << QStringLiteral("ORVIX_W_TXT.PNG") << false;
    QTest::newRow("one letter upper case") << QStringLiteral("Orvix_w_txt.png") << false;
    QTest::newRow("suffix upper case") << QStringLiteral("orvix_w_txt.PNG") << false;
    QTest::newRow("prefix only") << QStringLiteral("orvix_w_txt") << false;
    QTest::newRow("trailing space") << QStringLiteral("orvix_w_txt.png ") << false;
    QTest::newRow("path to it") << QStringLiteral("images/orvix_w_txt.png") << false;
}

void TestImageCollection::lookupMatchesWholeNameExactly() {
    QFETCH(QString, name);
    QFETCH(bool, found);
    // The table and a factory on top of it must agree. The factory is new for each row, so nothing
    // cached for an earlier row can answer.
    QCOMPARE(!lookupImage(name).isNull(), found);

    MimeSourceFactory_orvix factory;
    QCOMPARE(factory.data(name) != nullptr, found);
}

void TestImageCollection::decodedImageIsTheCommittedPicture() {
    const QImage image = lookupImage(iconName);
    QCOMPARE(image.size(), QSize(337, 337));
    QCOMPARE(image.depth(), 32);
    QVERIFY(image.hasAlphaChannel());
    QCOMPARE(image.format(), QImage::Format_ARGB32);

    // Reuse freed memory of the size of the decompression buffer: the image must not refer to it.
    const QByteArray scribble(337 * 337 * 4, char(0x5a));

    // Loaded and compared only after the scribble has been allocated, so that pixels still
    // pointing into freed memory would have had a chance to change.
    const QImage picture = committedPicture();
    QVERIFY(!picture.isNull());
    QVERIFY(image == picture);

    // A real alpha channel: transparent corners, an opaque middle and soft edges.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    // Columns and rows run from 0 to 336, so 168 is the exact middle.
    QCOMPARE(qAlpha(image.pixel(168, 168)), 255);
    bool partial = false;
    // Walks along the middle row until a pixel is neither fully transparent nor fully opaque; a
    // picture with a mere on/off mask would have none.
    for (int x = 0; x < image.width() && !partial; ++x) {
        const int alpha = qAlpha(image.pixel(x, 168));
        partial = alpha > 0 && alpha < 255;
    }
    QVERIFY(partial);
}

void TestImageCollection::secondRequestIsServedFromTheCache() {
    MimeSourceFactory_orvix factory;
    // The counter goes on across tests, so only differences from this value mean anything. Earlier
    // tests have already asked other factories for this image, yet one more decompression is
    // expected: each factory has its own cache.
    const int before = imageDecompressions();
    const MimeSource* first = factory.data(iconName);
    QVERIFY(first);
    QCOMPARE(imageDecompressions(), before + 1);

    const MimeSource* second = factory.data(iconName);
    // Compares pointers: the second request returns the very same object, not an equal one.
    QCOMPARE(second, first);
    QCOMPARE(imageDecompressions(), before + 1);
    QCOMPARE(second->image().size(), QSize(337, 337));
}

void TestImageCollection::nullNameSkipsTheTableEmptyNameDoesNot_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("walks");
    // QString() and an empty literal compare equal with ==, and only isNull() tells them apart;
    // the null name must not reach the table at all.
    QTest::newRow("null") << QString() << 0;
    QTest::newRow("empty") << QStringLiteral("") << 1;
    QTest::newRow("unknown") << QStringLiteral("nothere.png") << 1;
}

void TestImageCollection::nullNameSkipsTheTableEmptyNameDoesNot() {
    QFETCH(QString, name);
    QFETCH(int, walks);
    MimeSourceFactory_orvix factory;
    const int walksBefore = imageTableWalks();
    const int decompressionsBefore = imageDecompressions();
    QCOMPARE(factory.data(name), nullptr);
    // For "nothere.png" the count goes up by 1 here and stands 2 above the start after the second
    // request, while the null name leaves it where it was.
    QCOMPARE(imageTableWalks(), walksBefore + walks);
    QCOMPARE(imageDecompressions(), decompressionsBefore);
    // Nothing was cached: asking again walks again.
    QCOMPARE(factory.data(name), nullptr);
    QCOMPARE(imageTableWalks(), walksBefore + 2 * walks);
}

void TestImageCollection::defaultFactoryAsksAddedFactoriesUntilRemoved() {
    MimeSourceFactory_orvix factory;
    {
        AddedFactory added(&factory);
        // The name goes to the default factory, which knows the image only through the factory
        // added above.
        const QPixmap pixmap = MimeSourceFactory::pixmapFromMimeSource(iconName);
        QCOMPARE(pixmap.size(), QSize(337, 337));
        QVERIFY(pixmap.hasAlphaChannel());
    }
    // Has to be announced before the call that prints it. The inner scope has ended, so the
    // default factory no longer finds the name.
    QTest::ignoreMessage(QtWarningMsg, missingWarning);
    QVERIFY(MimeSourceFactory::pixmapFromMimeSource(iconName).isNull());
}

void TestImageCollection::pixmapFallsBackToAFileOfThatName() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("elsewhere.png"));
    // Width and height differ, so a mix-up of the two would show, and neither is that of the icon.
    QImage small(7, 5, QImage::Format_ARGB32);
    small.fill(Qt::red);
    QVERIFY(small.save(path));

    // From here to the end of this test, a warning that contains "fromMimeSource" is a failure.
    // The text for a missing pixmap contains it, so the lookups below must stay silent.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("fromMimeSource")));
    QCOMPARE(MimeSourceFactory::pixmapFromMimeSource(path).size(), QSize(7, 5));
    // An empty name is not worth a warning.
    QVERIFY(MimeSourceFactory::pixmapFromMimeSource(QStringLiteral("")).isNull());
    QVERIFY(MimeSourceFactory::pixmapFromMimeSource(QString()).isNull());
}

void TestImageCollection::windowOpensWithoutIconWhenCollectionIsNotRegistered() {
    // Announced before the window is built, since its constructor may already ask for the icon.
    QTest::ignoreMessage(QtWarningMsg, missingWarning);
    // Declared before the window that uses it, so it is destroyed after it.
    ServerCore guiCore(ServerFixture::onFreePort());
    ServerGui gui(guiCore);
    QVERIFY(gui.windowIcon().isNull());
    gui.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gui));
}

// Pixmaps and the window need an application object, which this macro creates.
QTEST_MAIN(TestImageCollection)
#include "tst_imagecollection.moc"

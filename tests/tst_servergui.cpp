#include "ServerGui.h"
#include "SimpleServer.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

namespace {

QWidget* widgetAt(QWidget* parent, int index) {
    return parent->layout()->itemAt(index)->widget();
}

} // namespace

class TestServerGui : public QObject {
    Q_OBJECT

private slots:
    void widgetsInOrder();
    void rateControl();
    void startsWithTheGivenRateAndPause();
    void pauseReachesTheServerWithoutLogging();
    void logLines();
    void quitEndsTheEventLoop();
    void closingTheWindowEndsTheEventLoop();
};

void TestServerGui::widgetsInOrder() {
    ServerGui gui(0);
    QCOMPARE(gui.windowTitle(), QStringLiteral("ORVIX Test Server"));
    QCOMPARE(gui.minimumWidth(), 250);
    QCOMPARE(gui.layout()->count(), 6);
    QCOMPARE(gui.layout()->contentsMargins(), QMargins(5, 5, 5, 5));

    auto* header = qobject_cast<QLabel*>(widgetAt(&gui, 0));
    QVERIFY(header);
    QCOMPARE(
        header->text(),
        QStringLiteral("ORVIX Ethernet Server - Test App <span style=\"color:#0000CC\">v4</span>"
                       "<br>Connect with ORVIX on port 4242.<br>Not for public release.<br>"
                       "Written by: Kelbrin"));
    QCOMPARE(header->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(header->margin(), 5);

    auto* log = qobject_cast<QTextEdit*>(widgetAt(&gui, 1));
    QVERIFY(log && log->isReadOnly());
    QVERIFY(log->toPlainText().isEmpty());

    QWidget* row = widgetAt(&gui, 2);
    QCOMPARE(row->layout()->count(), 2);
    QCOMPARE(row->layout()->contentsMargins(), QMargins(10, 10, 10, 10));
    QCOMPARE(row->layout()->spacing(), 5);
    auto* rateLabel = qobject_cast<QLabel*>(widgetAt(row, 0));
    QVERIFY(rateLabel);
    QCOMPARE(rateLabel->text(), QStringLiteral("Output data rate (ms)"));
    QVERIFY(qobject_cast<QSpinBox*>(widgetAt(row, 1)));

    auto* pause = qobject_cast<QPushButton*>(widgetAt(&gui, 3));
    QVERIFY(pause && pause->isCheckable() && !pause->isChecked());
    QCOMPARE(pause->text(), QStringLiteral("Pause"));
    auto* quit = qobject_cast<QPushButton*>(widgetAt(&gui, 4));
    QVERIFY(quit && !quit->isCheckable());
    QCOMPARE(quit->text(), QStringLiteral("Quit"));

    // At the foot: the status line.
    auto* status = qobject_cast<QLabel*>(widgetAt(&gui, 5));
    QVERIFY(status);
    QCOMPARE(status->text(), QStringLiteral("Listening on port %1, clients connected: 0")
                                 .arg(gui.server()->serverPort()));
}

void TestServerGui::startsWithTheGivenRateAndPause() {
    ServerGui gui(0, 20, true);
    QCOMPARE(gui.findChild<QSpinBox*>()->value(), 20);
    QCOMPARE(gui.server()->currentDatarate(), 20);
    auto* pause = qobject_cast<QPushButton*>(widgetAt(&gui, 3));
    QVERIFY(pause->isChecked());
    QVERIFY(gui.server()->isPaused());
    // Released by the operator as usual.
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(!gui.server()->isPaused());
}

void TestServerGui::rateControl() {
    ServerGui gui(0);
    // Given before any event is processed, though the spin box reached nobody then.
    QCOMPARE(gui.server()->currentDatarate(), 100);

    auto* spin = gui.findChild<QSpinBox*>();
    QCOMPARE(spin->minimum(), 1);
    QCOMPARE(spin->maximum(), 20000);
    QCOMPARE(spin->singleStep(), 10);
    QCOMPARE(spin->value(), 100);
    spin->stepUp();
    QCOMPARE(gui.server()->currentDatarate(), 110);
    spin->stepDown();
    spin->stepDown();
    QCOMPARE(gui.server()->currentDatarate(), 90);
    spin->setValue(50000);
    QCOMPARE(gui.server()->currentDatarate(), 20000);
    spin->setValue(0);
    QCOMPARE(gui.server()->currentDatarate(), 1);
}

void TestServerGui::pauseReachesTheServerWithoutLogging() {
    ServerGui gui(0);
    auto* pause = qobject_cast<QPushButton*>(widgetAt(&gui, 3));
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(gui.server()->isPaused());
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(!gui.server()->isPaused());
    QVERIFY(gui.findChild<QTextEdit*>()->toPlainText().isEmpty());
}

void TestServerGui::logLines() {
    ServerGui gui(0);
    auto* log = gui.findChild<QTextEdit*>();
    emit gui.server()->newConnect(54321);
    emit gui.server()->portClosed(54321);
    emit gui.server()->portClosed(0);
    QStringList lines;
    for (const QString& line : log->toPlainText().split('\n', Qt::SkipEmptyParts))
        lines << line.trimmed();
    QCOMPARE(lines, QStringList({"Client port 54321 opened", "Client port 54321 closed",
                                 "Client port 0 closed"}));
    // The state words in their colours.
    QTextDocument* doc = log->document();
    auto colourOf = [doc](const QString& word) {
        QTextCursor c = doc->find(word);
        return c.charFormat().foreground().color().name();
    };
    QCOMPARE(colourOf("opened"), QStringLiteral("#009900"));
    QCOMPARE(colourOf("closed"), QStringLiteral("#aa0000"));
    QCOMPARE(doc->blockCount(), 3);
}

void TestServerGui::quitEndsTheEventLoop() {
    ServerGui gui(0);
    gui.show();
    auto* quit = qobject_cast<QPushButton*>(widgetAt(&gui, 4));
    QTimer::singleShot(0, quit, [quit] { QTest::mouseClick(quit, Qt::LeftButton); });
    QCOMPARE(QApplication::exec(), 0);
}

void TestServerGui::closingTheWindowEndsTheEventLoop() {
    ServerGui gui(0);
    gui.show();
    QTimer::singleShot(0, &gui, [&gui] { gui.close(); });
    QCOMPARE(QApplication::exec(), 0);
}

QTEST_MAIN(TestServerGui)
#include "tst_servergui.moc"

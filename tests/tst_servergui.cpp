#include "ConnectionLog.h"
#include "ControlClient.h"
#include "ControlServer.h"
#include "FaultLogSummary.h"
#include "ServerFixture.h"
#include "ServerGui.h"
#include "SimpleServer.h"
#include "VirtualClock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <cmath>

namespace {

QWidget* widgetAt(QWidget* parent, int index) {
    return parent->layout()->itemAt(index)->widget();
}

// One of the window's widgets, by its object name.
template <typename Widget> Widget* child(const ServerGui& gui, const char* name) {
    return gui.findChild<Widget*>(QLatin1String(name));
}

// Contrast ratio of two colours as the web's accessibility guidelines define it (1 to 21).
double contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Gives the application a palette with `colours` for the time of a test, then restores it.
struct PaletteGuard {
    explicit PaletteGuard(const QList<std::pair<QPalette::ColorRole, QColor>>& colours) {
        QPalette palette = saved;
        for (const auto& [role, colour] : colours)
            palette.setColor(role, colour);
        QApplication::setPalette(palette);
    }
    ~PaletteGuard() { QApplication::setPalette(saved); }
    const QPalette saved = QApplication::palette();
};

} // namespace

class TestServerGui : public QObject {
    Q_OBJECT

private slots:
    void widgetsInOrder();
    void rateControl();
    void typedRateAppliesWhenTypingEnds();
    void rateOutOfRangeIsRefusedVisibly_data();
    void rateOutOfRangeIsRefusedVisibly();
    void startsWithTheGivenRateAndPause();
    void pauseReachesTheServerWithoutLogging();
    void pausedStateShowsAtAGlance_data();
    void pausedStateShowsAtAGlance();
    void statusLineStaysWholeAtTheSmallestSize();
    void logLines();
    void statusLineFollowsTheControlChannel();
    void faultFloodIsLoggedInSummary();
    void stateWordsReadOnLightAndDarkThemes_data();
    void stateWordsReadOnLightAndDarkThemes();
    void logKeepsTheMostRecentLines();
    void quitEndsTheEventLoop();
    void closingTheWindowEndsTheEventLoop();
    void quitKeyEndsTheEventLoop();
};

// The one test that pins the order of the widgets; the others find them by name.
void TestServerGui::widgetsInOrder() {
    ServerCore guiCore(ServerFixture::onFreePort());
    ServerGui gui(guiCore);
    QCOMPARE(gui.windowTitle(), QStringLiteral("ORVIX Test Server"));
    QCOMPARE(gui.minimumWidth(), 250);
    const QStringList order{"header",      "logview",    "raterow",
                            "pausebutton", "quitbutton", "statusline"};
    QCOMPARE(gui.layout()->count(), order.size());
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(widgetAt(&gui, i)->objectName(), order[i]);
    QCOMPARE(gui.layout()->contentsMargins(), QMargins(5, 5, 5, 5));

    auto* header = qobject_cast<QLabel*>(widgetAt(&gui, 0));
    QVERIFY(header);
    QCOMPARE(
        header->text(),
        QStringLiteral("ORVIX Ethernet Server - Test App <span style=\"color:#0000CC\">v4</span>"
                       "<br>Connect with ORVIX on port %1.<br>Not for public release.<br>"
                       "Written by: Kelbrin")
            .arg(gui.server()->serverPort())); // 4242 in the program
    QCOMPARE(header->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(header->margin(), 5);

    auto* log = qobject_cast<QPlainTextEdit*>(widgetAt(&gui, 1));
    QVERIFY(log && log->isReadOnly());
    QVERIFY(log->toPlainText().isEmpty());

    QWidget* row = widgetAt(&gui, 2);
    QCOMPARE(row->layout()->count(), 2);
    QCOMPARE(row->layout()->contentsMargins(), QMargins(10, 10, 10, 10));
    QCOMPARE(row->layout()->spacing(), 5);
    auto* rateLabel = qobject_cast<QLabel*>(widgetAt(row, 0));
    QVERIFY(rateLabel);
    QCOMPARE(rateLabel->objectName(), QStringLiteral("ratelabel"));
    QCOMPARE(rateLabel->text(), QStringLiteral("Output data rate (ms)"));
    auto* rate = qobject_cast<QSpinBox*>(widgetAt(row, 1));
    QVERIFY(rate);
    QCOMPARE(rate->objectName(), QStringLiteral("ratebox"));

    auto* pause = child<QPushButton>(gui, "pausebutton");
    QVERIFY(pause && pause->isCheckable() && !pause->isChecked());
    QCOMPARE(pause->text(), QStringLiteral("Pause"));
    auto* quit = child<QPushButton>(gui, "quitbutton");
    QVERIFY(quit && !quit->isCheckable());
    QCOMPARE(quit->text(), QStringLiteral("Quit"));

    // At the foot: the status line.
    auto* status = qobject_cast<QLabel*>(widgetAt(&gui, 5));
    QVERIFY(status);
    QCOMPARE(status->text(), QStringLiteral("Listening on port %1, clients connected: 0")
                                 .arg(gui.server()->serverPort()));
}

void TestServerGui::startsWithTheGivenRateAndPause() {
    ServerCore guiCore(ServerFixture::onFreePort({}, 20, true));
    ServerGui gui(guiCore);
    QCOMPARE(child<QSpinBox>(gui, "ratebox")->value(), 20);
    QCOMPARE(gui.server()->currentDatarate(), 20);
    auto* pause = child<QPushButton>(gui, "pausebutton");
    QVERIFY(pause->isChecked());
    QVERIFY(gui.server()->isPaused());
    // Released by the operator as usual.
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(!gui.server()->isPaused());
}

void TestServerGui::rateControl() {
    ServerCore guiCore(ServerFixture::onFreePort());
    ServerGui gui(guiCore);
    // Given before any event is processed, though the spin box reached nobody then.
    QCOMPARE(gui.server()->currentDatarate(), 100);

    auto* spin = child<QSpinBox>(gui, "ratebox");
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

// Typing 5000 must not run the streams at 5, 50 and 500 ms on the way.
void TestServerGui::typedRateAppliesWhenTypingEnds() {
    ServerCore guiCore(ServerFixture::onFreePort());
    ServerGui gui(guiCore);
    gui.show();
    QVERIFY(QTest::qWaitForWindowActive(&gui));
    auto* spin = child<QSpinBox>(gui, "ratebox");
    QSignalSpy applied(spin, &QSpinBox::valueChanged);
    auto type = [spin](const QString& text) {
        spin->setFocus();
        QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(spin, text);
    };

    // Not in force yet, and marked so until typing ends.
    QLineEdit* edit = spin->findChild<QLineEdit*>();
    QVERIFY(edit && !edit->font().italic());
    type(QStringLiteral("5000"));
    QCOMPARE(applied.count(), 0);
    QCOMPARE(gui.server()->currentDatarate(), 100);
    QVERIFY(edit->font().italic());
    QTest::keyClick(spin, Qt::Key_Return);
    QCOMPARE(applied.count(), 1);
    QCOMPARE(gui.server()->currentDatarate(), 5000);
    QVERIFY(!edit->font().italic());

    type(QStringLiteral("250"));
    QCOMPARE(gui.server()->currentDatarate(), 5000);
    QVERIFY(edit->font().italic());
    child<QPushButton>(gui, "pausebutton")->setFocus(); // focus leaves the box
    QCOMPARE(applied.count(), 2);
    QCOMPARE(gui.server()->currentDatarate(), 250);
    QVERIFY(!edit->font().italic());

    // The arrow keys apply at once.
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_Up);
    QCOMPARE(applied.count(), 3);
    QCOMPARE(gui.server()->currentDatarate(), 260);
}

void TestServerGui::rateOutOfRangeIsRefusedVisibly_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byEnter"); // or by leaving the box
    QTest::newRow("99999, Enter") << "99999" << true;
    QTest::newRow("20001, focus out") << "20001" << false;
    QTest::newRow("0, Enter") << "0" << true;
}

// Refused, said so, and the rate in force stays (in the box too); the next good value applies
// and the refusal goes.
void TestServerGui::rateOutOfRangeIsRefusedVisibly() {
    QFETCH(QString, typed);
    QFETCH(bool, byEnter);
    ServerCore guiCore(ServerFixture::onFreePort());
    ServerGui gui(guiCore);
    gui.show();
    QVERIFY(QTest::qWaitForWindowActive(&gui));
    auto* spin = child<QSpinBox>(gui, "ratebox");
    auto* status = child<QLabel>(gui, "statusline");
    QSignalSpy applied(spin, &QSpinBox::valueChanged);
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, typed);
    QCOMPARE(spin->text(), typed); // shown as typed, not cut to fit
    if (byEnter)
        QTest::keyClick(spin, Qt::Key_Return);
    else
        child<QPushButton>(gui, "quitbutton")->setFocus();

    QCOMPARE(applied.count(), 0);
    QCOMPARE(gui.server()->currentDatarate(), 100);
    QCOMPARE(spin->value(), 100);
    QCOMPARE(spin->text(), QStringLiteral("100"));
    QVERIFY2(status->text().contains(typed + " ms") && status->text().contains("1 to 20000"),
             qPrintable(status->text()));

    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, QStringLiteral("300"));
    QTest::keyClick(spin, Qt::Key_Return);
    QCOMPARE(gui.server()->currentDatarate(), 300);
    QVERIFY2(!status->text().contains(typed + " ms"), qPrintable(status->text()));
}

void TestServerGui::pauseReachesTheServerWithoutLogging() {
    ServerCore guiCore(ServerFixture::onFreePort());
    ServerGui gui(guiCore);
    auto* pause = child<QPushButton>(gui, "pausebutton");
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(gui.server()->isPaused());
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(!gui.server()->isPaused());
    QVERIFY(child<QPlainTextEdit>(gui, "logview")->toPlainText().isEmpty());
}

void TestServerGui::pausedStateShowsAtAGlance_data() {
    QTest::addColumn<QColor>("window");
    QTest::newRow("light") << QColor(0xef, 0xef, 0xef);
    QTest::newRow("light grey") << QColor(0xdc, 0xdc, 0xdc);
    QTest::newRow("dark") << QColor(0x35, 0x35, 0x35);
    QTest::newRow("black") << QColor(0x20, 0x20, 0x20);
}

// The button says so and stands out from the window (3:1, the guideline for controls), its
// text readable on it (4.5:1); the status line says so too. Released, all is as before.
void TestServerGui::pausedStateShowsAtAGlance() {
    QFETCH(QColor, window);
    const PaletteGuard guard({{QPalette::Window, window}, {QPalette::Button, window}});

    ServerCore guiCore(ServerFixture::onFreePort());

    ServerGui gui(guiCore);
    auto* pause = child<QPushButton>(gui, "pausebutton");
    auto* status = child<QLabel>(gui, "statusline");
    const QString statusBefore = status->text();
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(pause->text().startsWith(QStringLiteral("Paused")));
    const QColor face = pause->palette().color(QPalette::Button);
    const QColor text = pause->palette().color(QPalette::ButtonText);
    QVERIFY2(contrast(face, window) >= 3,
             qPrintable(QStringLiteral("%1 on %2").arg(face.name(), window.name())));
    QVERIFY2(contrast(text, face) >= 4.5,
             qPrintable(QStringLiteral("%1 on %2").arg(text.name(), face.name())));
    QVERIFY2(status->text().contains(QStringLiteral("paused")), qPrintable(status->text()));

    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(pause->text(), QStringLiteral("Pause"));
    QCOMPARE(pause->palette().color(QPalette::Button), window);
    QCOMPARE(status->text(), statusBefore);
}

// At the window's smallest size the status line, at its longest (a five-digit port, a control
// channel, paused, a refused rate), shows whole: measured with the label's own font.
void TestServerGui::statusLineStaysWholeAtTheSmallestSize() {
    ServerFixture server;
    QVERIFY(server.listening);
    ServerGui gui(server.core);
    child<QPushButton>(gui, "pausebutton")->click();
    gui.show();
    QVERIFY(QTest::qWaitForWindowActive(&gui));
    auto* spin = child<QSpinBox>(gui, "ratebox");
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, QStringLiteral("99999"));
    QTest::keyClick(spin, Qt::Key_Return);
    gui.resize(1, 1); // as small as it goes
    QTRY_VERIFY(gui.width() < 300);

    auto* status = child<QLabel>(gui, "statusline");
    QCOMPARE(gui.width(), gui.minimumWidth());
    const QRect room = status->contentsRect();
    const QRect needed = status->fontMetrics().boundingRect(
        QRect(QPoint(0, 0), QSize(room.width(), 10000)), Qt::TextWordWrap, status->text());
    QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
             qPrintable(QStringLiteral("%1x%2 needed, %3x%4 there for \"%5\"")
                            .arg(needed.width())
                            .arg(needed.height())
                            .arg(room.width())
                            .arg(room.height())
                            .arg(status->text())));
}

// A fault on every line of a fast stream costs the log a few lines a second: the first of a kind
// on a connection at once, the rest of the second as one line with their number.
void TestServerGui::faultFloodIsLoggedInSummary() {
    QStringList written;
    FaultLogSummary summary([&](const QString& line) { written << line; });
    const auto colour = [] { return QStringLiteral("#c05800"); };
    for (quint64 line = 1; line <= 1000; ++line)
        summary.fired({1, LineFault::Kind::Dup, 1, 5000, line}, colour);
    summary.fired({2, LineFault::Kind::Drop, 1, 5000, 7}, colour);
    summary.fired({1, LineFault::Kind::Dup, 2, 5001, 3}, colour);
    QCOMPARE(written.size(), 3);
    QCOMPARE(written[0], QStringLiteral("Client port 5000: <span style=\"color:#c05800\">dup"
                                        "</span> at line 1\n"));
    QVERIFY(QTest::qWaitFor([&] { return written.size() == 4; }, 3000)); // at the period's end
    QCOMPARE(written[3], QStringLiteral("Client port 5000: <span style=\"color:#c05800\">dup"
                                        "</span> at 999 more lines, the last 1000\n"));
    // The next period starts anew.
    summary.fired({1, LineFault::Kind::Dup, 1, 5000, 1001}, colour);
    QCOMPARE(written.size(), 5);
    QVERIFY(written[4].endsWith(QStringLiteral("</span> at line 1001\n")));
}

// The status line follows what the control channel changes: the virtual clock's time, the
// listener.
void TestServerGui::statusLineFollowsTheControlChannel() {
    ServerFixture server(StreamSettings{7, true, VirtualClock::defaultStartMs});
    QVERIFY(server.listening);
    ServerGui gui(server.core);
    const auto status = [&] { return child<QLabel>(gui, "statusline")->text(); };
    ControlClient control(server.controlPort());
    QVERIFY2(status().contains("Virtual clock: MJD 60000.50000000, seed 7, walks of their own"),
             qPrintable(status()));
    QCOMPARE(control.ask("advance 1000"), QByteArray("ok lines=0"));
    QVERIFY2(status().contains("MJD 60000.50001157"), qPrintable(status()));
    const quint16 port = server.port();
    QCOMPARE(control.ask("listen off"), QByteArray("ok listening=false"));
    QVERIFY2(status().startsWith(QStringLiteral("Not listening (port %1)").arg(port)),
             qPrintable(status()));
    QCOMPARE(control.ask("listen on"), QByteArray("ok listening=true"));
    QVERIFY(status().startsWith(QStringLiteral("Listening on port %1").arg(port)));
}

void TestServerGui::logLines() {
    ServerCore guiCore(ServerFixture::onFreePort());
    ServerGui gui(guiCore);
    auto* log = child<QPlainTextEdit>(gui, "logview");
    emit gui.server()->newConnect(54321);
    emit gui.server()->portClosed(54321);
    emit gui.server()->portClosed(0);
    QCoreApplication::processEvents(); // lines show on the next pass of the event loop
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
    QCOMPARE(colourOf("opened"), QStringLiteral("#007a00"));
    QCOMPARE(colourOf("closed"), QStringLiteral("#aa0000"));
    // A line's colour ends with its word: the next line starts in the text's own colour.
    QVERIFY(!doc->find("port 0").charFormat().hasProperty(QTextFormat::ForegroundBrush));
    QCOMPARE(doc->blockCount(), 3);
}

void TestServerGui::stateWordsReadOnLightAndDarkThemes_data() {
    QTest::addColumn<QColor>("window");
    QTest::addColumn<QColor>("base");
    QTest::newRow("white") << QColor(0xef, 0xef, 0xef) << QColor(Qt::white);
    QTest::newRow("light grey") << QColor(0xdc, 0xdc, 0xdc) << QColor(0xf0, 0xf0, 0xf0);
    QTest::newRow("dark") << QColor(0x35, 0x35, 0x35) << QColor(0x2a, 0x2a, 0x2a);
    QTest::newRow("black") << QColor(0x20, 0x20, 0x20) << QColor(Qt::black);
}

// The coloured words (the version in the header, opened, closed and a fault's kind in the log)
// keep a contrast of at least 4.5:1, the guideline for normal text, against the theme's
// background.
void TestServerGui::stateWordsReadOnLightAndDarkThemes() {
    QFETCH(QColor, window);
    QFETCH(QColor, base);
    const PaletteGuard guard({{QPalette::Window, window}, {QPalette::Base, base}});

    ServerCore guiCore(ServerFixture::onFreePort());

    ServerGui gui(guiCore);
    emit gui.server()->newConnect(1000);
    emit gui.server()->portClosed(1000);
    emit gui.server()->faultFired({3, LineFault::Kind::Reset, 1, 40112, 100});
    QCoreApplication::processEvents();
    QTextDocument* doc = child<QPlainTextEdit>(gui, "logview")->document();
    QVERIFY2(doc->toPlainText().contains(QStringLiteral("\nClient port 40112: reset at line 100")),
             qPrintable(doc->toPlainText()));
    QStringList colours;
    for (const char* word : {"opened", "closed", "reset"}) {
        const QColor colour = doc->find(word).charFormat().foreground().color();
        QVERIFY2(contrast(colour, base) >= 4.5,
                 qPrintable(QStringLiteral("%1 in %2 on %3: %4:1")
                                .arg(word, colour.name(), base.name())
                                .arg(contrast(colour, base), 0, 'f', 2)));
        colours << colour.name();
    }
    QCOMPARE(QSet<QString>(colours.begin(), colours.end()).size(), 3); // each its own colour
    const QString header = child<QLabel>(gui, "header")->text();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("color:(#[0-9A-Fa-f]{6})\">v4<")).match(header);
    QVERIFY2(m.hasMatch(), qPrintable(header));
    const QColor version(m.captured(1));
    QVERIFY2(contrast(version, window) >= 4.5,
             qPrintable(QStringLiteral("v4 in %1 on %2: %3:1")
                            .arg(version.name(), window.name())
                            .arg(contrast(version, window), 0, 'f', 2)));
}

// A server left running for days: the log keeps the most recent lines only, so that its size,
// and what a resize or a repaint costs, stop growing.
void TestServerGui::logKeepsTheMostRecentLines() {
    ServerCore guiCore(ServerFixture::onFreePort());
    ServerGui gui(guiCore);
    gui.resize(400, 400);
    gui.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gui));
    auto* log = child<QPlainTextEdit>(gui, "logview");
    QTextDocument* doc = log->document();
    const int cap = ConnectionLog::maxLines;
    int added = 0;
    auto addLines = [&](int count) {
        // In bursts of 100, each shown before the next.
        for (const int end = added + count; added < end;) {
            for (const int burst = added + 100; added < burst; ++added)
                emit gui.server()->newConnect(quint16(added % 50000));
            QCoreApplication::processEvents();
        }
    };

    addLines(2 * cap);
    QCOMPARE(doc->blockCount(), cap);
    const int sizeAtCap = doc->characterCount();
    addLines(100000 - added);
    QCOMPARE(doc->blockCount(), cap);
    QVERIFY2(doc->characterCount() <= sizeAtCap,
             qPrintable(QStringLiteral("%1 > %2").arg(doc->characterCount()).arg(sizeAtCap)));
    QCOMPARE(doc->firstBlock().text().trimmed(), QStringLiteral("Client port 40000 opened"));
    QCOMPARE(doc->lastBlock().text().trimmed(), QStringLiteral("Client port 49999 opened"));

    // Loose: a capped log answers a resize at once; a figure belongs to the benchmark.
    QElapsedTimer t;
    t.start();
    gui.resize(600, 500);
    log->viewport()->repaint();
    QCoreApplication::processEvents();
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
}

void TestServerGui::quitEndsTheEventLoop() {
    ServerCore guiCore(ServerFixture::onFreePort());
    ServerGui gui(guiCore);
    gui.show();
    auto* quit = child<QPushButton>(gui, "quitbutton");
    QTimer::singleShot(0, quit, [quit] { QTest::mouseClick(quit, Qt::LeftButton); });
    QCOMPARE(QApplication::exec(), 0);
}

void TestServerGui::closingTheWindowEndsTheEventLoop() {
    ServerCore guiCore(ServerFixture::onFreePort());
    ServerGui gui(guiCore);
    gui.show();
    QTimer::singleShot(0, &gui, [&gui] { gui.close(); });
    QCOMPARE(QApplication::exec(), 0);
}

// Ctrl+Q (and the platform's own quit keys) ends the program as Quit does, from any widget.
void TestServerGui::quitKeyEndsTheEventLoop() {
    ServerCore guiCore(ServerFixture::onFreePort());
    ServerGui gui(guiCore);
    gui.show();
    QVERIFY(QTest::qWaitForWindowActive(&gui));
    auto* spin = child<QSpinBox>(gui, "ratebox");
    spin->setFocus();
    QTimer::singleShot(0, spin, [spin] { QTest::keyClick(spin, Qt::Key_Q, Qt::ControlModifier); });
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); }); // the key did nothing
    QCOMPARE(QApplication::exec(), 0);
}

QTEST_MAIN(TestServerGui)
#include "tst_servergui.moc"

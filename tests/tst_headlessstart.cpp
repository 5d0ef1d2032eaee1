/*
 * Checks two decisions that depend only on the values passed in: whether a start must be headless,
 * and which messages from Qt are dropped. Each slot ending in _data fills a table, and Qt Test
 * then calls the slot of the same name without that ending once per row. Arguments and environment
 * are built from the row, so the display of the machine that runs the test has no influence. No
 * application object is needed.
 */
#include "HeadlessStart.h"
#include "QtRemarkFilter.h"

#include <QTest>

class TestHeadlessStart : public QObject {
    Q_OBJECT

private slots:
    void needed_data();
    void needed();
    void remarksDroppedAndWarningsKept_data();
    void remarksDroppedAndWarningsKept();
};

void TestHeadlessStart::needed_data() {
    QTest::addColumn<QStringList>("arguments");   // after the program name
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<bool>("headless");

    QTest::newRow("no display, nothing chosen") << QStringList{} << QStringList{} << true;
    // The word "offscreen" is a choice only right after the platform option, and "-platformtheme"
    // merely begins like it; a match by prefix would turn this row to false.
    QTest::newRow("own arguments choose nothing")
        << QStringList{"--rate", "5", "offscreen", "-platformtheme", "x"} << QStringList{} << true;
    QTest::newRow("X11 display") << QStringList{} << QStringList{"DISPLAY=:0"} << false;
    QTest::newRow("Wayland display")
        << QStringList{} << QStringList{"WAYLAND_DISPLAY=wayland-0"} << false;
    QTest::newRow("Wayland socket") << QStringList{} << QStringList{"WAYLAND_SOCKET=5"} << false;
    QTest::newRow("empty DISPLAY is no display")
        << QStringList{} << QStringList{"DISPLAY="} << true;
    QTest::newRow("platform by argument")
        << QStringList{"-platform", "offscreen"} << QStringList{} << false;
    QTest::newRow("platform by argument with two dashes")
        << QStringList{"--platform", "xcb"} << QStringList{} << false;
    // The option stands last, so no value follows it and nothing is chosen.
    QTest::newRow("platform argument without a value")
        << QStringList{"extra", "-platform"} << QStringList{} << true;
    QTest::newRow("platform by environment")
        << QStringList{} << QStringList{"QT_QPA_PLATFORM=offscreen"} << false;
    QTest::newRow("empty QT_QPA_PLATFORM chooses nothing")
        << QStringList{} << QStringList{"QT_QPA_PLATFORM="} << true;
    QTest::newRow("display by argument") << QStringList{"-display", ":1"} << QStringList{} << false;
    QTest::newRow("platform chosen and a display")
        << QStringList{"-platform", "xcb"} << QStringList{"DISPLAY=:0"} << false;
}

void TestHeadlessStart::needed() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(bool, headless);

    // Starts empty rather than as a copy of the system environment, so only the row's variables
    // count.
    QProcessEnvironment env;
    env.insert("HOME", "/home/someone"); // unrelated variables change nothing
    // Splits at the first '=' only. "DISPLAY=" gives the name DISPLAY with an empty value, so the
    // variable is set but empty.
    for (const QString& entry : environment)
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    QCOMPARE(HeadlessStart::needed(QStringList{"orvix-test-server"} + arguments, env), headless);
}

void TestHeadlessStart::remarksDroppedAndWarningsKept_data() {
    QTest::addColumn<int>("type"); // QtMsgType
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("no runtime directory")
        << int(QtWarningMsg)
        << "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-ci'" << true;
    QTest::newRow("no size hints offscreen")
        << int(QtWarningMsg) << "This plugin does not support propagateSizeHints()" << true;
    // Shares its "QStandardPaths:" beginning with the first row, so that beginning alone must not
    // get a message dropped.
    QTest::newRow("runtime directory with wrong permissions")
        << int(QtWarningMsg)
        << "QStandardPaths: wrong permissions on runtime directory /run/user/0, 0755 instead of "
           "0700"
        << false;
    QTest::newRow("another plugin's remark")
        << int(QtWarningMsg) << "This plugin does not support setParent!" << false;
    QTest::newRow("the program's own")
        << int(QtWarningMsg) << "Cannot watch for SIGINT, SIGTERM and SIGHUP" << false;
    // The text of the second row with another type: text and type decide together.
    QTest::newRow("same words, graver")
        << int(QtCriticalMsg) << "This plugin does not support propagateSizeHints()" << false;
}

void TestHeadlessStart::remarksDroppedAndWarningsKept() {
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(bool, dropped);
    QCOMPARE(QtRemarkFilter::drops(QtMsgType(type), message), dropped);
}

QTEST_APPLESS_MAIN(TestHeadlessStart)
#include "tst_headlessstart.moc"

// The program's own window on Windows: it appears, and closing it (WM_CLOSE, what the title
// bar's close button and a polite task kill send) ends the program as Quit does.
#include "Port4242Test.h"
#include "SampleLineCheck.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <QProcess>
#include <QTest>

#include <windows.h>

namespace {

struct Found {
    DWORD pid;
    HWND window = nullptr;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM param) {
    auto* found = reinterpret_cast<Found*>(param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid != found->pid || !::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER))
        return TRUE;
    found->window = window;
    return FALSE;
}

// The visible top-level window of process `pid`, or null.
HWND topLevelWindowOf(qint64 pid) {
    Found found{static_cast<DWORD>(pid)};
    ::EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&found));
    return found.window;
}

QString titleOf(HWND window) {
    wchar_t title[256] = {};
    ::GetWindowTextW(window, title, 256);
    return QString::fromWCharArray(title);
}

} // namespace

class TestWindowClose : public Port4242Test {
    Q_OBJECT

private slots:
    void windowAppearsAndClosingItQuits();
};

void TestWindowClose::windowAppearsAndClosingItQuits() {
    // The real platform: a window the system manages. Wine's own font engine draws no digits,
    // so the spin box would look empty; FreeType draws them.
    auto server = ServerProcess::start({"-platform", "windows:fontengine=freetype"});
    QVERIFY(server);
    TestClient first(4242);
    QVERIFY(first.connected());
    const QByteArray a = first.readLines(2, 5000);
    QCOMPARE(a.mid(14, 57),
             QByteArray(",   Key2,    4454.96,   -4454.96,     104.45,    9554.50\n"));
    TestClient second(4242);
    QVERIFY(!second.readLines(1, 5000).isEmpty());

    HWND window = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((window = topLevelWindowOf(server->processId())) != nullptr, 10000);
    QCOMPARE(titleOf(window), QStringLiteral("ORVIX Test Server"));

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    QVERIFY(ServerProcess::stoppedWithStatus0(*server));
    // Both clients see the end of their stream after whole lines.
    for (TestClient* c : {&first, &second}) {
        QByteArray rest;
        for (QByteArray got; !(got = c->read(200)).isEmpty();)
            rest += got;
        QVERIFY(c->atEnd(2000));
        const QByteArray all = (c == &first ? a : QByteArray()) + rest;
        QVERIFY2(all.endsWith('\n'), all.right(80).constData());
        const QByteArray last = all.chopped(1).mid(all.chopped(1).lastIndexOf('\n') + 1);
        QVERIFY2(SampleLineCheck::wellFormed(last.toStdString()), last.constData());
    }
}

QTEST_GUILESS_MAIN(TestWindowClose)
#include "tst_windowclose.moc"

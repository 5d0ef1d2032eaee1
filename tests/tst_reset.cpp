#include "ControlClient.h"
#include "ControlServer.h"
#include "ServerFixture.h"
#include "ServerGui.h"
#include "SimpleServer.h"
#include "StreamPreview.h"
#include "TestClient.h"
#include "VirtualClock.h"

#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <memory>

namespace {

constexpr qint64 t0 = VirtualClock::defaultStartMs;
constexpr quint32 seed = 7;

// The window with its control channel on the virtual clock, the walks shared (so that what a
// client gets depends on every line drawn before), at 100 ms, not paused.
struct Fixture {
    Fixture() : base(StreamSettings{seed, false, t0}, 100), gui(base.core) {}
    quint16 port() const { return base.port(); }
    bool accepted(size_t clients) const {
        return ControlClient::busyWaitFor(
            [&] { return base.server().liveClients().size() == clients; });
    }

    ServerFixture base;
    ServerGui gui;
};

// What --emit writes for these options: a lone first client of a fresh server.
QByteArray emitted(int count) {
    StreamPreview preview(seed, 100, t0);
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += preview.nextLine();
    return lines;
}

// Reads a watcher's events up to `event`; false if it does not come.
bool eventCame(ControlClient& watcher, const QByteArray& event) {
    for (QByteArray line; !(line = watcher.answers(1).value(0)).isEmpty();)
        if (line == event)
            return true;
    return false;
}

} // namespace

class TestReset : public QObject {
    Q_OBJECT

private slots:
    void afterResetAsAFreshServer();
    void refusedWhileAClientIsConnected();
};

// A session that leaves every mark it can (clients drawing from the shared walks, faults that
// fired, time, rate, pause, ended connections), then reset: the next client gets the bytes
// of --emit, and everything a fresh server tells is as it tells it.
void TestReset::afterResetAsAFreshServer() {
    Fixture f;
    QVERIFY(f.base.listening);
    ControlClient watcher(f.base.controlPort());
    QCOMPARE(watcher.ask("watch"), QByteArray("ok"));
    ControlClient control(f.base.controlPort());

    auto first = std::make_unique<TestClient>(f.port());
    auto second = std::make_unique<TestClient>(f.port());
    QVERIFY(f.accepted(2));
    const QByteArray firstPort = QByteArray::number(first->port());
    QCOMPARE(control.ask("fault drop after=3"), QByteArray("ok id=1"));
    QCOMPARE(control.ask("advance 500"), QByteArray("ok lines=10"));
    QCOMPARE(control.ask("rate 50"), QByteArray("ok"));
    QCOMPARE(control.ask("pause"), QByteArray("ok"));
    first->close();
    second->close();
    QVERIFY(f.accepted(0));
    QVERIFY(ControlClient::statusHas(control.ask("status"), {"faults=1", "fired=2"}));

    QCOMPARE(control.ask("reset"), QByteArray("ok"));
    QVERIFY(eventCame(watcher, ">reset"));
    QVERIFY(ControlClient::statusHas(
        control.ask("status"),
        {"port=" + QByteArray::number(f.port()), "rate=100", "paused=false", "clients=0", "lines=0",
         "seed=7", "walks=shared", "clock=virtual", "time=60000.50000000", "faults=0", "fired=0"}));
    // The window shows the options' settings again.
    QCOMPARE(f.gui.findChild<QSpinBox*>(QStringLiteral("ratebox"))->value(), 100);
    QVERIFY(!f.gui.findChild<QPushButton*>(QStringLiteral("pausebutton"))->isChecked());
    QCOMPARE(control.ask("faults"), QByteArray("ok faults=0"));
    QVERIFY(control.ask("client " + firstPort).startsWith("error: no client on port"));

    TestClient next(f.port());
    QCOMPARE(watcher.answers(1).value(0), ">open port=" + QByteArray::number(next.port()) + " n=1");
    QCOMPARE(control.ask("advance 1000"), QByteArray("ok lines=10"));
    QCOMPARE(next.readLines(12, 5000), emitted(12));
    QCOMPARE(control.ask("fault dup after=100"), QByteArray("ok id=1"));
}

void TestReset::refusedWhileAClientIsConnected() {
    Fixture f;
    ControlClient watcher(f.base.controlPort());
    QCOMPARE(watcher.ask("watch"), QByteArray("ok"));
    ControlClient control(f.base.controlPort());
    TestClient client(f.port());
    QCOMPARE(watcher.answers(1).value(0),
             ">open port=" + QByteArray::number(client.port()) + " n=1");
    QCOMPARE(control.ask("fault dup after=50"), QByteArray("ok id=1"));
    QCOMPARE(control.ask("advance 300"), QByteArray("ok lines=3"));
    QCOMPARE(control.ask("rate 50"), QByteArray("ok"));
    const QByteArray before = control.ask("status");

    QCOMPARE(control.ask("reset"),
             QByteArray("error: reset needs no client connected; 1 are (clients lists them)"));
    QCOMPARE(control.ask("status"), before);
    QCOMPARE(control.ask("fault drop after=60"), QByteArray("ok id=2"));
    // No event: the watcher's next line is its answer.
    QCOMPARE(watcher.ask("clients"), "ok clients=1 ports=" + QByteArray::number(client.port()));
}

QTEST_MAIN(TestReset)
#include "tst_reset.moc"

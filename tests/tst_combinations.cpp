// The faults, the clocks and the connections in combination and at their edges, through real
// sockets and the control channel, with the server in this process and no window.
#include "ControlClient.h"
#include "ControlServer.h"
#include "DelayedLines.h"
#include "RawSocket.h"
#include "ServerFixture.h"
#include "SimpleServer.h"
#include "StreamPreview.h"
#include "VirtualClock.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace {

constexpr qint64 t0 = VirtualClock::defaultStartMs;
constexpr quint32 seed = 5489;

enum class Clock { Real, Virtual };

// A server with walks of their own (every client's values are the preview's) on the clock asked
// for, its control channel, and a watcher.
struct Fixture {
    explicit Fixture(Clock clock, int interval = 100, qint64 start = t0)
        : base(
              StreamSettings{seed, true,
                             clock == Clock::Virtual ? std::optional<qint64>(start) : std::nullopt},
              interval),
          commands(base.controlPort()), watcher(base.controlPort()) {
        ready = base.listening && watcher.ask("watch") == "ok";
    }
    QByteArray ask(const QByteArray& line) { return commands.ask(line); }
    // Connects a client and waits until the server has taken it (its >open).
    std::unique_ptr<RawSocket> connect() {
        auto client = std::make_unique<RawSocket>(RawSocket::connectLoopback(base.port()));
        const QByteArray opened = watcher.answers(1).value(0);
        if (!opened.startsWith(">open port=" + QByteArray::number(client->localPort())))
            qWarning("not an open: %s", opened.constData());
        return client;
    }
    int advance(int ms) {
        const QByteArray answer = ask("advance " + QByteArray::number(ms));
        return answer.startsWith("ok lines=") ? answer.mid(9).toInt() : -1;
    }
    bool clientsBecome(qint64 count, int timeoutMs) {
        return ControlClient::busyWaitFor([&] { return commands.status("clients") == count; },
                                          timeoutMs);
    }

    ServerFixture base;
    ControlClient commands;
    ControlClient watcher;
    bool ready = false;
};

QList<QByteArray> preview(int count, int interval = 100, qint64 start = t0) {
    StreamPreview p(seed, interval, start);
    QList<QByteArray> lines;
    while (lines.size() < count)
        lines << p.nextLine();
    return lines;
}

QByteArray joined(const QList<QByteArray>& lines) {
    QByteArray out;
    for (const QByteArray& line : lines)
        out += line;
    return out;
}

// The lines without their time stamps, which the real clock decides.
QByteArray unstamped(const QByteArray& bytes) {
    QByteArray out;
    QList<QByteArray> lines = bytes.split('\n');
    const QByteArray rest = lines.takeLast(); // after the last line feed
    for (const QByteArray& line : lines) {
        const qsizetype comma = line.indexOf(',');
        out += (comma > 0 ? line.mid(comma) : line) + '\n';
    }
    return out + rest;
}

} // namespace

Q_DECLARE_METATYPE(Clock)

class TestCombinations : public QObject {
    Q_OBJECT

private slots:
    void endingFaultEndsTheStreamWhateverElseActs_data();
    void endingFaultEndsTheStreamWhateverElseActs();
    void clientThatLeavesIsLetGoInEveryState_data();
    void clientThatLeavesIsLetGoInEveryState();
    void delayHoldsLinesAtTheirSizeAndNoMore();
    void everyStartTimeTheClockTakesStreams_data();
    void everyStartTimeTheClockTakesStreams();
    void advanceCountsTheLinesThatFellDue_data();
    void advanceCountsTheLinesThatFellDue();
    void concurrentAdvancesCountTheirOwnLines();
    void stallOnAnyLineKeepsTheSchedule_data();
    void stallOnAnyLineKeepsTheSchedule();
    void onePortOfTwoAddressesNamesNeither();
    void faultsAreListedAsTheyAreArmedAndUsedUpOnesMakeRoom();
    void watcherThatFellBehindIsToldWhatItMissedWhenItReads();
};

void TestCombinations::endingFaultEndsTheStreamWhateverElseActs_data() {
    QTest::addColumn<Clock>("clock");
    QTest::addColumn<QByteArrayList>("faults"); // armed before the client connects
    QTest::addColumn<int>("linesBefore");       // whole lines the client receives first
    for (const Clock clock : {Clock::Real, Clock::Virtual}) {
        const char* name = clock == Clock::Real ? "real" : "virtual";
        QTest::addRow("%s: slice and close on line 3", name)
            << clock
            << QByteArrayList{"slice 10 gap=0 after=3 on next 1", "close after=3 on next 1"} << 3;
        QTest::addRow("%s: close while a delay is in force", name)
            << clock << QByteArrayList{"delay 50 after=1", "close after=3"} << 3;
        QTest::addRow("%s: drop and close on line 3", name)
            << clock << QByteArrayList{"drop after=3", "close after=3"} << 2;
        QTest::addRow("%s: slice and garbage on line 3", name)
            << clock << QByteArrayList{"slice 7 gap=0 after=3", "garbage 20 after=3"} << 2;
    }
}

// A fault that ends the stream ends it right after its bytes, whatever else acts on the line:
// on the real clock within a second, on the virtual one before the advance answers.
void TestCombinations::endingFaultEndsTheStreamWhateverElseActs() {
    QFETCH(Clock, clock);
    QFETCH(QByteArrayList, faults);
    QFETCH(int, linesBefore);
    Fixture f(clock, clock == Clock::Real ? 10 : 100);
    QVERIFY(f.ready);
    for (const QByteArray& fault : faults)
        QVERIFY(f.ask("fault " + fault).startsWith("ok id="));
    const std::unique_ptr<RawSocket> client = f.connect();
    if (clock == Clock::Virtual)
        QCOMPARE(f.advance(1000), 1); // only line 3 falls due: the stream ends with it
    const RawSocket::Ending got = client->readToEnd(clock == Clock::Real ? 1500 : 100);
    QVERIFY2(got.ended, got.received.constData());
    QVERIFY(!got.reset);
    QCOMPARE(unstamped(got.received).left(linesBefore * 57),
             unstamped(joined(preview(linesBefore, clock == Clock::Real ? 10 : 100))));
    const QByteArray port = QByteArray::number(client->localPort());
    QVERIFY(ControlClient::busyWaitFor(
        [&] { return f.ask("client " + port).endsWith(" state=closed"); }, 1000));
}

void TestCombinations::clientThatLeavesIsLetGoInEveryState_data() {
    QTest::addColumn<Clock>("clock");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QByteArray>("before"); // a command before the client leaves, or nothing
    QTest::newRow("waiting 20 s for its next line") << Clock::Real << 20000 << QByteArray();
    QTest::newRow("paused") << Clock::Real << 100 << QByteArray("pause");
    QTest::newRow("stalled") << Clock::Real << 100 << QByteArray("fault stall");
    QTest::newRow("the virtual clock standing still") << Clock::Virtual << 100 << QByteArray();
    QTest::newRow("stalled on the virtual clock")
        << Clock::Virtual << 100 << QByteArray("fault stall");
}

// A client that reads its first lines and leaves is let go within a fraction of a second,
// whatever its stream is doing: `clients` and the watchers tell it at once.
void TestCombinations::clientThatLeavesIsLetGoInEveryState() {
    QFETCH(Clock, clock);
    QFETCH(int, interval);
    QFETCH(QByteArray, before);
    Fixture f(clock, interval);
    QVERIFY(f.ready);
    std::unique_ptr<RawSocket> client = f.connect();
    const QByteArray port = QByteArray::number(client->localPort());
    QCOMPARE(client->readLines(2, 5000).count('\n'), 2);
    if (!before.isEmpty())
        QVERIFY(f.ask(before).startsWith("ok"));
    QElapsedTimer t;
    t.start();
    client->close();
    QVERIFY(f.clientsBecome(0, 1000));
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    const QByteArray told = f.watcher.answers(1).value(0);
    QVERIFY2(told.startsWith(">close port=" + port + " n=1 reason=peer"), told.constData());
}

// A delay holds its lines at their size, up to a bound; what does not fit is dropped whole.
void TestCombinations::delayHoldsLinesAtTheirSizeAndNoMore() {
    DelayedLines held;
    auto delay = std::make_shared<LineFault>(1, LineFault::Settings{});
    const QByteArray line = preview(1).first();
    qsizetype lines = 0;
    while (held.hold(lines, {line}, delay))
        ++lines;
    QCOMPARE(lines, DelayedLines::maxBytes / line.size());
    QCOMPARE(held.heldBytes(), lines * line.size());
    for (qsizetype i = 0; i < lines; ++i)
        QCOMPARE(held.takeFirst().bytes, line);
    QVERIFY(held.isEmpty());

    // Through a stream: a delay of a minute at 1 ms keeps what fits, in order, and the stream
    // still ends within its bound of about two seconds when the server goes.
    auto f = std::make_unique<Fixture>(Clock::Virtual, 1);
    QVERIFY(f->ready);
    QVERIFY(f->ask("fault delay 60000 after=3").startsWith("ok id="));
    const std::unique_ptr<RawSocket> client = f->connect();
    QCOMPARE(f->advance(30000), 30000);
    QVERIFY(f->ask("clear all").startsWith("ok cleared=1"));
    // The lines from 3 on that fit, stamped with their due times, then none.
    const QList<QByteArray> expected = preview(30002, 1);
    qsizetype kept = 0;
    for (qsizetype bytes = 0; bytes + expected[2 + kept].size() <= DelayedLines::maxBytes; ++kept)
        bytes += expected[2 + kept].size();
    QCOMPARE(client->readLines(int(2 + kept), 5000), joined(expected.mid(0, 2 + kept)));
    QCOMPARE(client->readAvailable(200), QByteArray());
    QElapsedTimer t;
    t.start();
    f.reset();
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
}

void TestCombinations::everyStartTimeTheClockTakesStreams_data() {
    QTest::addColumn<QString>("start");
    for (const char* start : {"0", "1", "40586", "1969-12-31T23:59:59.000Z", "40586.99999999",
                              "40587", "1858-11-17T00:00:00Z", "99999.99"})
        QTest::newRow(start) << QString::fromLatin1(start);
}

// Whatever start time the clock takes, a client receives what --emit prints for it.
void TestCombinations::everyStartTimeTheClockTakesStreams() {
    QFETCH(QString, start);
    const std::optional<qint64> ms = VirtualClock::parseTime(start);
    QVERIFY(ms);
    Fixture f(Clock::Virtual, 100, *ms);
    QVERIFY(f.ready);
    const std::unique_ptr<RawSocket> client = f.connect();
    QCOMPARE(f.advance(1000), 10);
    QCOMPARE(client->readLines(12, 5000), joined(preview(12, 100, *ms)));
}

void TestCombinations::advanceCountsTheLinesThatFellDue_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<int>("received");
    QTest::newRow("no fault") << QByteArray() << 10;
    QTest::newRow("every line dropped") << QByteArray("drop p=1") << 0;
    QTest::newRow("every line doubled") << QByteArray("dup p=1") << 20;
}

// `ok lines=N` counts the lines that fell due on the streams it waited for, whatever a fault
// made of them.
void TestCombinations::advanceCountsTheLinesThatFellDue() {
    QFETCH(QByteArray, fault);
    QFETCH(int, received);
    Fixture f(Clock::Virtual);
    QVERIFY(f.ready);
    const std::unique_ptr<RawSocket> client = f.connect();
    QCOMPARE(client->readLines(2, 5000).count('\n'), 2);
    if (!fault.isEmpty())
        QVERIFY(f.ask("fault " + fault).startsWith("ok id="));
    QCOMPARE(f.advance(1000), 10);
    QCOMPARE(client->readLines(received, 2000).count('\n'), received);

    // A paused stream is not waited for, and what it then sends on resume is not counted.
    QCOMPARE(f.ask("pause"), QByteArray("ok"));
    QCOMPARE(f.advance(500), 0);
    QCOMPARE(f.ask("resume"), QByteArray("ok"));
    QCOMPARE(f.advance(100), 1);
}

// Advances asked at once on several connections move the clock one after the other; each
// answer counts its own move's lines.
void TestCombinations::concurrentAdvancesCountTheirOwnLines() {
    Fixture f(Clock::Virtual);
    QVERIFY(f.ready);
    const std::unique_ptr<RawSocket> client = f.connect();
    std::vector<std::unique_ptr<ControlClient>> movers;
    for (int i = 0; i < 8; ++i) {
        movers.push_back(std::make_unique<ControlClient>(f.base.controlPort()));
        movers.back()->send("advance 500\n");
    }
    int sum = 0;
    for (const auto& mover : movers) {
        const QByteArray answer = mover->answers(1).value(0);
        QCOMPARE(answer, QByteArray("ok lines=5"));
        sum += answer.mid(9).toInt();
    }
    QCOMPARE(sum, 40);
    QCOMPARE(client->readLines(42, 5000).count('\n'), 42);
}

void TestCombinations::stallOnAnyLineKeepsTheSchedule_data() {
    QTest::addColumn<int>("line");
    QTest::newRow("the first line") << 1;
    QTest::newRow("the third line") << 3;
}

// A stall holds the stream; the lines that fell due meanwhile follow at once, wherever it fired,
// and the stream keeps its schedule.
void TestCombinations::stallOnAnyLineKeepsTheSchedule() {
    QFETCH(int, line);
    Fixture f(Clock::Virtual);
    QVERIFY(f.ready);
    QVERIFY(f.ask("fault stall 500 after=" + QByteArray::number(line)).startsWith("ok id="));
    const std::unique_ptr<RawSocket> client = f.connect();
    f.advance(1000);
    QCOMPARE(client->readLines(12, 5000).count('\n'), 12);
    QCOMPARE(client->readAvailable(100), QByteArray());
    QCOMPARE(f.advance(100), 1);
}

// Two clients on one port number from two addresses are two connections: a port that names
// both is refused, with their numbers, and a number names each.
void TestCombinations::onePortOfTwoAddressesNamesNeither() {
    Fixture f(Clock::Virtual);
    QVERIFY(f.ready);
    QTcpSocket first;
    QVERIFY(first.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const quint16 port = first.localPort();
    QTcpSocket second;
    if (!second.bind(QHostAddress(QStringLiteral("127.0.0.2")), port))
        QSKIP("127.0.0.2 is not a local address here");
    first.connectToHost(QHostAddress::LocalHost, f.base.port());
    QVERIFY(first.waitForConnected(5000));
    QVERIFY(f.watcher.answers(1).value(0).startsWith(">open"));
    second.connectToHost(QHostAddress::LocalHost, f.base.port());
    QVERIFY(second.waitForConnected(5000));
    QVERIFY(f.watcher.answers(1).value(0).startsWith(">open"));

    const QByteArray p = QByteArray::number(port);
    QCOMPARE(f.ask("client " + p), "error: port " + p +
                                       " is the client port of n=1 and n=2; "
                                       "name one with n=K");
    QCOMPARE(f.ask("fault reset on " + p), "error: port " + p +
                                               " is the client port of n=1 "
                                               "and n=2; name one with n=K");
    QVERIFY(f.ask("client n=2").startsWith("ok port=" + p + " n=2 "));
    QCOMPARE(f.ask("fault reset on n=2"), QByteArray("ok id=1"));
    f.advance(100);
    QVERIFY(
        ControlClient::busyWaitFor([&] { return second.state() != QTcpSocket::ConnectedState; }));
    QVERIFY(f.ask("client n=1").endsWith(" state=streaming"));
}

// Every fault is listed in the form `fault` takes; faults that can no longer act (aimed at a
// connection that has ended) do not count toward the limit.
void TestCombinations::faultsAreListedAsTheyAreArmedAndUsedUpOnesMakeRoom() {
    Fixture f(Clock::Virtual);
    QVERIFY(f.ready);
    QCOMPARE(f.ask("fault drop p=0.00001"), QByteArray("ok id=1"));
    QCOMPARE(f.ask("faults"), QByteArray("ok faults=1; id=1 fired=0 fault=drop p=0.00001 on all"));
    QCOMPARE(f.ask("fault drop p=0.00001 on all"), QByteArray("ok id=2"));
    QVERIFY(f.ask("clear all").startsWith("ok cleared=2"));

    std::unique_ptr<RawSocket> client = f.connect();
    const QByteArray port = QByteArray::number(client->localPort());
    for (int i = 0; i < 256; ++i)
        QVERIFY(f.ask("fault dup after=1000 on " + port).startsWith("ok id="));
    QVERIFY(f.ask("fault dup on all").startsWith("error: at most 256 faults"));
    client->close();
    QVERIFY(f.clientsBecome(0, 2000));
    QVERIFY(f.ask("fault dup on all").startsWith("ok id="));
}

// A watcher that stops reading while faults fire on every line misses events; once it reads
// again it is told how many, at once, without waiting for a next event, and every fault is
// accounted for.
void TestCombinations::watcherThatFellBehindIsToldWhatItMissedWhenItReads() {
    Fixture f(Clock::Virtual, 1);
    QVERIFY(f.ready);
    RawSocket slow = RawSocket::connectLoopback(f.base.controlPort(), 4096);
    QCOMPARE(slow.send("watch\n", 6), qint64(6));
    QVERIFY(ControlClient::busyWaitFor([&] { return slow.waitReadable(0); }));
    const std::unique_ptr<RawSocket> client = f.connect();
    std::atomic<bool> done{false};
    std::thread reader([&] { // the stream's own client reads all it gets
        char buffer[65536];
        while (!done.load())
            if (client->waitReadable(50))
                client->receive(buffer, sizeof buffer);
    });
    QVERIFY(f.ask("fault dup p=1").startsWith("ok id="));
    const int lines = f.advance(40000);
    done.store(true);
    reader.join();
    QCOMPARE(lines, 40000);
    const qint64 fired = f.commands.status("fired");
    QVERIFY(fired >= 40000);

    QByteArray told;
    qint64 events = 0, skipped = 0;
    QVERIFY(ControlClient::busyWaitFor(
        [&] {
            char buffer[65536];
            qint64 n;
            while ((n = slow.receive(buffer, sizeof buffer)) > 0)
                told.append(buffer, n);
            events = told.count(">fault ");
            skipped = 0;
            for (qsizetype at = told.indexOf(">skipped events="); at >= 0;
                 at = told.indexOf(">skipped events=", at + 1))
                skipped += told.mid(at + 16, told.indexOf('\n', at) - at - 16).toLongLong();
            return events + skipped == fired;
        },
        10000));
    QVERIFY(skipped > 0);
}

QTEST_GUILESS_MAIN(TestCombinations)
#include "tst_combinations.moc"

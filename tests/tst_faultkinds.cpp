#include "ControlClient.h"
#include "ControlServer.h"
#include "FaultDraws.h"
#include "LineBuilder.h"
#include "RawSocket.h"
#include "ServerFixture.h"
#include "ServerProcess.h"
#include "SimpleServer.h"
#include "StreamPreview.h"
#include "TestClient.h"
#include "VirtualClock.h"

#include <QProcess>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

constexpr qint64 t0 = VirtualClock::defaultStartMs;
constexpr quint32 seed = 5489;

enum class Clock { Real, Virtual };

// The server and its control channel with walks of their own, on ports of the system's
// choosing, on the virtual clock unless asked otherwise: every client's stream without faults
// is the preview's (on the real clock but for its time stamps), so what a fault changes shows
// byte for byte. A second control connection watches.
struct Fixture {
    explicit Fixture(Clock clock = Clock::Virtual)
        : base(StreamSettings{seed, true,
                              clock == Clock::Virtual ? std::optional<qint64>(t0) : std::nullopt},
               clock == Clock::Virtual ? 100 : 10),
          control(base.control()), listening(base.listening) {
        commands = std::make_unique<ControlClient>(control.serverPort());
        watcher = std::make_unique<ControlClient>(control.serverPort());
        watching = watcher->ask("watch") == "ok";
    }
    quint16 port() const { return base.port(); }
    QByteArray ask(const QByteArray& line) { return commands->ask(line); }
    // The next event the watcher is told of.
    QByteArray event() {
        const QByteArray line = watcher->answers(1).value(0);
        return line.startsWith('>') ? line : "not an event: " + line;
    }
    // Connects a client and waits for its >open.
    std::unique_ptr<RawSocket> connect() {
        auto client = std::make_unique<RawSocket>(RawSocket::connectLoopback(port()));
        const QByteArray opened = event();
        if (!opened.startsWith(">open port=" + QByteArray::number(client->localPort()) + " n="))
            qWarning("%s", opened.constData());
        return client;
    }
    // The answer's line count after "ok lines=".
    int advance(int ms) {
        const QByteArray answer = ask("advance " + QByteArray::number(ms));
        return answer.startsWith("ok lines=") ? answer.mid(9).toInt() : -1;
    }

    ServerFixture base;
    ControlServer& control;
    std::unique_ptr<ControlClient> commands;
    std::unique_ptr<ControlClient> watcher;
    bool listening;
    bool watching = false;
};

// The first `count` lines a client receives when no fault acts.
QList<QByteArray> preview(int count) {
    StreamPreview p(seed, 100, t0);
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

QByteArray stamp(qint64 ms) {
    QByteArray text;
    LineBuilder::appendFixed(text, LineBuilder::mjdFromMs(ms), 8, 0);
    return text;
}

// The lines without their time stamps, which the real clock decides.
QByteArray unstamped(const QByteArray& bytes) {
    QByteArray out;
    QList<QByteArray> lines = bytes.split('\n');
    const QByteArray rest = lines.takeLast(); // after the last line feed
    for (const QByteArray& line : lines)
        out += line.mid(14) + '\n';
    return out + rest.mid(14);
}

// `line` with its time stamp replaced by the one for `ms`.
QByteArray stampedAt(const QByteArray& line, qint64 ms) {
    return stamp(ms) + line.mid(line.indexOf(','));
}

enum class End { Open, InOrder, Reset };

} // namespace

Q_DECLARE_METATYPE(End)
Q_DECLARE_METATYPE(Clock)

class TestFaultKinds : public QObject {
    Q_OBJECT

private slots:
    void eachKindChangesItsLineOnly_data();
    void eachKindChangesItsLineOnly();
    void sliceWritesPiecesApart();
    void stallHoldsTheStreamThenTheLinesDueFollow();
    void delayedLinesLeaveInOrderStampedAsDue();
    void targetsHitOnlyTheirConnections();
    void faultFromTheCommandLineMeetsTheFirstClient();
};

void TestFaultKinds::eachKindChangesItsLineOnly_data() {
    QTest::addColumn<Clock>("clock");
    QTest::addColumn<QByteArray>("request"); // armed as fault 1 on all, before the client connects
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<End>("end");
    const QList<QByteArray> p = preview(12);
    const QByteArray before = joined(p.mid(0, 4)); // lines 1 to 4
    const QByteArray after = joined(p.mid(5));     // lines 6 to 12
    const FaultDraws draws(seed, 1, 1, 5);         // fault 1, connection 1, line 5
    QByteArray corrupted = p[4];
    const int place = draws.corruptPlace(int(corrupted.size()));
    corrupted[place] = draws.corruptByte(corrupted[place]);

    // Every kind under both clocks, as the streams run on either.
    for (const Clock clock : {Clock::Virtual, Clock::Real}) {
        const char* on = clock == Clock::Virtual ? "virtual" : "real";
        const auto row = [&](const char* name, const char* request, const QByteArray& received,
                             End end) {
            QTest::addRow("%s, %s", name, on) << clock << QByteArray(request) << received << end;
        };
        row("drop", "drop after=5", before + after, End::Open);
        row("dup", "dup after=5", before + p[4] + p[4] + after, End::Open);
        row("corrupt", "corrupt after=5", before + corrupted + after, End::Open);
        row("cut, half", "cut after=5", before + p[4].left(35), End::InOrder);
        row("cut 20", "cut 20 after=5", before + p[4].left(20), End::InOrder);
        row("close", "close after=5", before + p[4], End::InOrder);
        row("garbage", "garbage 300 after=5", before + draws.garbage(300), End::InOrder);
        row("reset", "reset after=5", before, End::Reset);
    }
}

// Every kind on line 5 of a stream whose bytes are known: the client receives the stream with
// that line changed and nothing else, and the connection ends as the kind says; the watcher and
// `client PORT` tell what fired.
void TestFaultKinds::eachKindChangesItsLineOnly() {
    QFETCH(Clock, clock);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, received);
    QFETCH(End, end);
    Fixture f(clock);
    QVERIFY(f.listening && f.watching);
    QCOMPARE(f.ask("fault " + request), QByteArray("ok id=1"));
    const std::unique_ptr<RawSocket> client = f.connect();
    const QByteArray port = QByteArray::number(client->localPort());
    if (clock == Clock::Virtual)
        QVERIFY(f.advance(1000) >= 0);

    const RawSocket::Ending got = client->readToEnd(end == End::Open ? 300 : 5000);
    if (clock == Clock::Virtual) {
        QCOMPARE(got.received, received);
    } else {
        // An open stream goes on past the twelve lines at 10 ms; garbage has no time stamp.
        const QByteArray head = got.received.left(received.size());
        const bool garbage = request.startsWith("garbage");
        QCOMPARE(garbage ? unstamped(head.left(4 * 71)) + head.mid(4 * 71) : unstamped(head),
                 garbage ? unstamped(received.left(4 * 71)) + received.mid(4 * 71)
                         : unstamped(received));
    }
    QCOMPARE(got.ended, end != End::Open);
    if (end != End::Open) {
        // A reset shows as an error on the next read; where the system reports it as the end of
        // the stream instead (Wine), on the next write, which an orderly end still takes.
        const bool reset = got.reset || client->send("x", 1) < 0;
        QCOMPARE(reset, end == End::Reset);
    }

    const QByteArray kind = request.left(request.indexOf(' '));
    QCOMPARE(f.event(), ">fault id=1 port=" + port + " n=1 kind=" + kind + " line=5");
    if (end != End::Open)
        QCOMPARE(f.event(), ">close port=" + port + " n=1 reason=fault");
    const QByteArray summary = f.ask("client " + port);
    QVERIFY2(summary.startsWith("ok port=" + port + " n=1 lines=") &&
                 summary.endsWith(" fired=1 last=" + kind +
                                  "@5 state=" + (end == End::Open ? "streaming" : "closed")),
             summary.constData());
    QVERIFY(f.ask("faults").startsWith("ok faults=1; id=1 fired=1 fault="));
}

// Each piece of a sliced line comes on its own, however the client reads; joined, they are the
// stream.
void TestFaultKinds::sliceWritesPiecesApart() {
    Fixture f;
    QCOMPARE(f.ask("fault slice 16 gap=50000 p=1"), QByteArray("ok id=1"));
    const std::unique_ptr<RawSocket> client = f.connect();
    QByteArray got;
    QList<qint64> reads;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char buffer[4096];
        while (!done.load() && got.size() < 3 * 71) {
            if (!client->waitReadable(100))
                continue;
            const qint64 n = client->receive(buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, n);
            reads << n;
        }
    });
    // Lines 1 and 2 came when the client connected; line 3 is due at 100 ms.
    const int lines = f.advance(100);
    QVERIFY(ControlClient::busyWaitFor([&] { return got.size() >= 3 * 71; }, 10000));
    done.store(true);
    reader.join();
    QCOMPARE(lines, 1);
    QCOMPARE(got, joined(preview(3)));
    for (const qint64 n : reads)
        QVERIFY2(n <= 16, qPrintable(QString::number(n)));
    QCOMPARE(reads.size(), 15); // five pieces a line
}

// A stall of 500 ms on line 3 (due at 100 ms): nothing more until 600 ms, the connection open;
// then the lines due meanwhile follow at once, stamped with the time the stall ended, as after
// a pause, and the stream goes on as it would have. A stall without a length lasts until it is
// cleared.
void TestFaultKinds::stallHoldsTheStreamThenTheLinesDueFollow() {
    Fixture f;
    QCOMPARE(f.ask("fault stall 500 after=3"), QByteArray("ok id=1"));
    const std::unique_ptr<RawSocket> client = f.connect();
    const QByteArray port = QByteArray::number(client->localPort());
    const QList<QByteArray> p = preview(20);
    QCOMPARE(f.advance(200), 0); // lines 1 and 2 came when it connected
    QCOMPARE(client->readLines(2, 5000), p[0] + p[1]);
    QVERIFY(f.ask("client " + port).endsWith(" last=stall@3 state=stalled"));
    QCOMPARE(f.advance(300), 0); // 500 ms: still stalled, and settled all the same
    QCOMPARE(client->readAvailable(100), QByteArray());

    QCOMPARE(f.advance(200), 7); // 700 ms: lines 3 to 9
    QByteArray expected;
    for (int line = 3; line <= 8; ++line)
        expected += stampedAt(p[line - 1], t0 + 600);
    expected += p[8]; // line 9, due at 700 ms, on time
    QCOMPARE(client->readLines(7, 5000), expected);
    QVERIFY(f.ask("client " + port).endsWith(" state=streaming"));

    QCOMPARE(f.ask("fault stall after=10"), QByteArray("ok id=2"));
    QCOMPARE(f.advance(1000), 0); // line 10 and all after it wait for the clear
    QCOMPARE(client->readAvailable(100), QByteArray());
    QCOMPARE(f.ask("clear 2"), QByteArray("ok cleared=1"));
    // Lines 10 to 19 (due up to 1700 ms) follow at once, stamped with the clock's time.
    expected.clear();
    for (int line = 10; line <= 19; ++line)
        expected += stampedAt(p[line - 1], t0 + 1700);
    QCOMPARE(client->readLines(10, 5000), expected);
}

// A delay of 250 ms from line 3 on: each line leaves 250 ms after its due time, in order, with
// the time stamp it always has. Cleared, the lines it held go at once.
void TestFaultKinds::delayedLinesLeaveInOrderStampedAsDue() {
    Fixture f;
    QCOMPARE(f.ask("fault delay 250 after=3"), QByteArray("ok id=1"));
    const std::unique_ptr<RawSocket> client = f.connect();
    const QList<QByteArray> p = preview(10);
    QCOMPARE(f.advance(300), 3); // lines 3 to 5 fell due, and wait
    QCOMPARE(client->readLines(2, 5000), p[0] + p[1]);
    QCOMPARE(client->readAvailable(100), QByteArray());
    QCOMPARE(f.advance(200), 2); // 500 ms: lines 6 and 7 fell due; 3 and 4 have left
    QCOMPARE(client->readLines(2, 5000), p[2] + p[3]);
    QCOMPARE(client->readAvailable(100), QByteArray());
    QCOMPARE(f.event(), ">fault id=1 port=" + QByteArray::number(client->localPort()) +
                            " n=1 kind=delay line=3");
    QCOMPARE(f.ask("clear 1"), QByteArray("ok cleared=1"));
    QCOMPARE(client->readLines(3, 5000), p[4] + p[5] + p[6]); // due at 300, 400, 500 ms
}

// A fault aimed at a port hits that client only; one aimed at the next two hits the next two
// and not the third.
void TestFaultKinds::targetsHitOnlyTheirConnections() {
    Fixture f;
    const QList<QByteArray> p = preview(12);
    const QByteArray whole = joined(p);
    const std::unique_ptr<RawSocket> first = f.connect();
    const std::unique_ptr<RawSocket> second = f.connect();
    QCOMPARE(f.ask("fault drop after=3 on " + QByteArray::number(second->localPort())),
             QByteArray("ok id=1"));
    QCOMPARE(f.ask("fault dup after=2 on next 2"), QByteArray("ok id=2"));
    std::vector<std::unique_ptr<RawSocket>> later;
    for (int i = 0; i < 3; ++i)
        later.push_back(f.connect());
    // Lines 3 to 12 of five clients fell due, one of them dropped and two doubled; lines 1 and 2
    // came on connecting.
    QCOMPARE(f.advance(1000), 5 * 10);

    QCOMPARE(first->readLines(12, 5000), whole);
    QCOMPARE(second->readLines(11, 5000), whole.left(2 * 71) + whole.mid(3 * 71));
    const QByteArray doubled = p[0] + p[1] + p[1] + joined(p.mid(2));
    QCOMPARE(later[0]->readLines(13, 5000), doubled);
    QCOMPARE(later[1]->readLines(13, 5000), doubled);
    QCOMPARE(later[2]->readLines(12, 5000), whole);
    for (const auto* client : {first.get(), second.get(), later[0].get(), later[2].get()})
        QCOMPARE(client->readAvailable(100), QByteArray());
    QCOMPARE(f.ask("faults"), QByteArray("ok faults=2; id=1 fired=1 fault=drop after=3 on " +
                                         QByteArray::number(second->localPort()) +
                                         "; id=2 fired=2 fault=dup after=2 on next 2"));
}

// --fault is armed before anything can connect: the very first client meets it.
void TestFaultKinds::faultFromTheCommandLineMeetsTheFirstClient() {
    QProcess server;
    ServerProcess::startOnly(server, {"--port", "0", "--fault", "cut"});
    const quint16 port = ServerProcess::waitForReadiness(server);
    QVERIFY(port != 0);
    RawSocket client = RawSocket::connectLoopback(port);
    const RawSocket::Ending got = client.readToEnd(5000);
    QVERIFY(got.ended && !got.reset);
    // Half of the first line: its time stamp, key and first value, up to the comma.
    QCOMPARE(got.received.size(), 35);
    QCOMPARE(got.received.mid(14), QByteArray(",   Key2,    4454.96,"));
    server.kill();
    server.waitForFinished();
}

QTEST_GUILESS_MAIN(TestFaultKinds)
#include "tst_faultkinds.moc"

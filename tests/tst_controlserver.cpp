#include "ControlClient.h"
#include "ControlConnection.h"
#include "ControlServer.h"
#include "ControlSocket.h"
#include "RawSocket.h"
#include "ServerFixture.h"
#include "ServerGui.h"
#include "SimpleServer.h"
#include "TestClient.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QNetworkInterface>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace {

// The window with its control channel, both on ports of the system's choosing.
struct Fixture {
    Fixture() : control(base.control()), gui(base.core), listening(base.listening) {}
    quint16 port() const { return control.serverPort(); }
    QSpinBox* rate() const { return gui.findChild<QSpinBox*>(QStringLiteral("ratebox")); }
    QPushButton* pause() const {
        return gui.findChild<QPushButton*>(QStringLiteral("pausebutton"));
    }
    QLabel* statusLine() const { return gui.findChild<QLabel*>(QStringLiteral("statusline")); }
    QPlainTextEdit* log() const {
        return gui.findChild<QPlainTextEdit*>(QStringLiteral("logview"));
    }
    // Whether `answer` is the status of this server at `rate`, `paused` and so on.
    bool status(const QByteArray& answer, int rate, bool paused, int clients = 0,
                int lines = 0) const {
        return ControlClient::statusHas(
            answer, {"port=" + QByteArray::number(gui.server()->serverPort()),
                     "rate=" + QByteArray::number(rate),
                     QByteArray("paused=") + (paused ? "true" : "false"),
                     "clients=" + QByteArray::number(clients), "lines=" + QByteArray::number(lines),
                     "clock=real", "faults=0"});
    }

    ServerFixture base;
    ControlServer& control;
    ServerGui gui;
    bool listening;
};

// What the server sends until it ends the connection, with the server in this thread served
// meanwhile; `ended` tells whether the end came within `timeoutMs`.
QByteArray readToTheEnd(const RawSocket& client, bool& ended, int timeoutMs = 20000) {
    QByteArray got;
    ended = ControlClient::busyWaitFor(
        [&] {
            char buffer[65536];
            qint64 n;
            while ((n = client.receive(buffer, sizeof buffer)) > 0)
                got.append(buffer, n);
            return n == 0;
        },
        timeoutMs);
    return got;
}

} // namespace

class TestControlServer : public QObject {
    Q_OBJECT

private slots:
    void commandsWorkTheWindow_data();
    void commandsWorkTheWindow();
    void badInputIsAnsweredAndChangesNothing_data();
    void badInputIsAnsweredAndChangesNothing();
    void windowChangesShowInStatus();
    void longLinesAreAnsweredOnceAndSkipped();
    void clientThatNeverReadsIsHeldBackAndLosesNothing();
    void clientThatEndsItsSideGetsEveryAnswer_data();
    void clientThatEndsItsSideGetsEveryAnswer();
    void clientThatEndsItsSideReadingLateGetsEveryAnswer();
    void manyClientsAtOnce();
    void statusCountsClientsAndTheLinesOfEndedOnes();
    void quitAnswersThenEndsTheEventLoop();
    void listensOnLoopbackOnly();
};

void TestControlServer::commandsWorkTheWindow_data() {
    QTest::addColumn<QByteArray>("input"); // sent as it stands, answers one line each
    QTest::addColumn<int>("rate");         // what the spin box and the server then hold
    QTest::addColumn<bool>("paused");      // the Pause button and the server
    QTest::newRow("pause") << QByteArray("pause\n") << 100 << true;
    QTest::newRow("pause twice") << QByteArray("pause\npause\n") << 100 << true;
    QTest::newRow("pause, resume") << QByteArray("pause\nresume\n") << 100 << false;
    QTest::newRow("rate") << QByteArray("rate 250\n") << 250 << false;
    QTest::newRow("lowest rate") << QByteArray("rate 1\n") << 1 << false;
    QTest::newRow("highest rate") << QByteArray("rate 20000\n") << 20000 << false;
    QTest::newRow("leading zeros") << QByteArray("rate 00042\n") << 42 << false;
    QTest::newRow("many leading zeros")
        << QByteArray("rate 000000000000000000042\n") << 42 << false;
    QTest::newRow("spaces, tabs, CR LF")
        << QByteArray("  rate \t 300 \r\n\tpause\r\n") << 300 << true;
    QTest::newRow("in pieces") << QByteArray("ra|te 7|0\npa|use\n") << 70 << true;
}

void TestControlServer::commandsWorkTheWindow() {
    QFETCH(QByteArray, input);
    QFETCH(int, rate);
    QFETCH(bool, paused);
    Fixture f;
    QVERIFY(f.listening);
    ControlClient client(f.port());
    QVERIFY(client.connected());

    const QList<QByteArray> pieces = input.split('|');
    for (const QByteArray& piece : pieces) {
        client.send(piece);
        QTest::qWait(20);
    }
    const int commands = int(input.count('\n'));
    QCOMPARE(client.answers(commands), QList<QByteArray>(commands, "ok"));

    QCOMPARE(f.rate()->value(), rate);
    QCOMPARE(f.gui.server()->currentDatarate(), rate);
    QCOMPARE(f.pause()->isChecked(), paused);
    QCOMPARE(f.gui.server()->isPaused(), paused);
    {
        const QByteArray answer = client.ask("status");
        QVERIFY2(f.status(answer, rate, paused), answer.constData());
    }
    // As for the operator's own changes: nothing in the log.
    QVERIFY(f.log()->toPlainText().isEmpty());
}

void TestControlServer::badInputIsAnsweredAndChangesNothing_data() {
    QTest::addColumn<QByteArray>("line"); // without its line feed
    QTest::addColumn<QByteArray>("says"); // part of the answer
    QTest::newRow("empty") << QByteArray("") << QByteArray("empty line");
    QTest::newRow("blanks") << QByteArray(" \t \r") << QByteArray("empty line");
    QTest::newRow("unknown") << QByteArray("stop") << QByteArray("unknown command");
    QTest::newRow("upper case") << QByteArray("PAUSE") << QByteArray("unknown command");
    QTest::newRow("rate without value") << QByteArray("rate") << QByteArray("1 to 20000");
    QTest::newRow("rate two values") << QByteArray("rate 5 6") << QByteArray("1 to 20000");
    QTest::newRow("rate 0") << QByteArray("rate 0") << QByteArray("1 to 20000");
    QTest::newRow("rate 20001") << QByteArray("rate 20001") << QByteArray("1 to 20000");
    QTest::newRow("rate huge") << QByteArray("rate 99999999999999999999")
                               << QByteArray("1 to 20000");
    QTest::newRow("rate negative") << QByteArray("rate -5") << QByteArray("1 to 20000");
    QTest::newRow("rate signed") << QByteArray("rate +5") << QByteArray("1 to 20000");
    QTest::newRow("rate not a number") << QByteArray("rate fast") << QByteArray("1 to 20000");
    QTest::newRow("rate fraction") << QByteArray("rate 2.5") << QByteArray("1 to 20000");
    QTest::newRow("rate exponent") << QByteArray("rate 1e3") << QByteArray("1 to 20000");
    QTest::newRow("advance on the real clock")
        << QByteArray("advance 100") << QByteArray("advance needs the virtual clock");
    QTest::newRow("advance without value") << QByteArray("advance") << QByteArray("1 to 86400000");
    QTest::newRow("pause with value") << QByteArray("pause 1") << QByteArray("no value");
    QTest::newRow("quit with value") << QByteArray("quit now") << QByteArray("no value");
    QTest::newRow("binary") << QByteArray("\x00\xff\x01\x7f\x80 rate", 10)
                            << QByteArray("unknown command");
    QTest::newRow("NUL inside") << QByteArray("pause\x00", 6) << QByteArray("unknown command");
    QTest::newRow("escape sequence")
        << QByteArray("\x1b[2Jstatus") << QByteArray("unknown command");
}

void TestControlServer::badInputIsAnsweredAndChangesNothing() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, says);
    Fixture f;
    QVERIFY(f.listening);
    ControlClient client(f.port());

    const QByteArray answer = client.ask(line);
    QVERIFY2(answer.startsWith("error: ") && answer.contains(says), answer.constData());
    // One line that a terminal shows whole, even with the list of every command.
    QVERIFY2(answer.size() < 160 && !answer.contains('\r'), answer.constData());

    // Nothing changed, and the connection goes on.
    {
        const QByteArray answer = client.ask("status");
        QVERIFY2(f.status(answer, 100, false), answer.constData());
    }
    QCOMPARE(f.rate()->value(), 100);
    QVERIFY(!f.pause()->isChecked());
    QVERIFY(client.connected());
}

void TestControlServer::windowChangesShowInStatus() {
    Fixture f;
    ControlClient client(f.port());
    QTest::mouseClick(f.pause(), Qt::LeftButton);
    f.rate()->stepUp();
    {
        const QByteArray answer = client.ask("status");
        QVERIFY2(f.status(answer, 110, true), answer.constData());
    }
    QTest::mouseClick(f.pause(), Qt::LeftButton);
    {
        const QByteArray answer = client.ask("status");
        QVERIFY2(f.status(answer, 110, false), answer.constData());
    }
}

void TestControlServer::longLinesAreAnsweredOnceAndSkipped() {
    Fixture f;
    ControlClient client(f.port());
    const int max = ControlConnection::maxLineBytes;

    // Up to the limit a line is read whole, with or without a carriage return.
    QCOMPARE(client.ask("rate 5" + QByteArray(max - 6, ' ')), QByteArray("ok"));
    QCOMPARE(client.ask("rate 6" + QByteArray(max - 6, ' ') + '\r'), QByteArray("ok"));
    QCOMPARE(f.rate()->value(), 6);

    // One byte more: one answer, and the line has no effect.
    const QByteArray tooLong = ControlConnection::lineTooLongAnswer();
    QVERIFY(tooLong.startsWith("error: "));
    QCOMPARE(client.ask("rate 7" + QByteArray(max - 5, ' ')), tooLong);

    // A line far longer, sent in pieces with no line end yet: answered once, at once.
    const QByteArray piece = "pause" + QByteArray(4000, 'x');
    for (int i = 0; i < 100; ++i)
        client.send(piece);
    QCOMPARE(client.answers(1), QList<QByteArray>{tooLong});
    QCOMPARE(client.answers(1, 300), QList<QByteArray>{});
    // What follows its end is read as usual.
    client.send("xxx\nstatus\n");
    const QByteArray answer = client.answers(1).value(0);
    QVERIFY2(f.status(answer, 6, false), answer.constData());
    QVERIFY(!f.pause()->isChecked());
}

void TestControlServer::clientThatNeverReadsIsHeldBackAndLosesNothing() {
    Fixture f;
    // Commands until the answers pile up in the server, which happens once the systems'
    // buffers on the way are full; then some more.
    const RawSocket lazy = RawSocket::connectLoopback(f.port(), 4096);
    QVERIFY(lazy.isValid());
    lazy.setSendBuffer(4096);
    const QByteArray command = "status\n";
    const QByteArray block = command.repeated(1000);
    qint64 sent = 0;
    qint64 target = std::numeric_limits<qint64>::max(); // bytes to send in all
    const auto sendMore = [&] {
        qint64 n;
        while (sent < target) {
            const qint64 at = sent % block.size();
            n = lazy.send(block.constData() + at, std::min(block.size() - at, target - sent));
            if (n <= 0)
                break;
            sent += n;
        }
    };
    ControlSocket* held = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (held = f.control.findChild<ControlSocket*>()); }));
    QVERIFY(
        ControlClient::busyWaitFor([&] { return sendMore(), held->bytesToWrite() > 0; }, 20000));
    target = (sent / command.size() + 1000) * command.size();
    const qint64 commands = target / command.size();

    // From then on the server holds little for it, however long the client sends: a buffer
    // of its input and a few answers, while the rest waits in the systems' buffers.
    for (int i = 0; i < 5; ++i) {
        QTest::qWait(100);
        sendMore();
        QVERIFY(held->bytesToWrite() < ControlConnection::maxUnsentBytes + 100);
        QVERIFY(held->bytesAvailable() <= ControlSocket::readBufferSize);
    }

    // Meanwhile others are served, and the streams go on.
    ControlClient other(f.port());
    QCOMPARE(other.ask("rate 20"), QByteArray("ok"));
    TestClient stream(f.gui.server()->serverPort());
    QByteArray lines;
    QVERIFY(QTest::qWaitFor([&] { return (lines += stream.read(10)).count('\n') >= 5; }));

    // Once it reads, every command has its answer, in order.
    QByteArray all;
    qsizetype lineFeeds = 0;
    (void)ControlClient::busyWaitFor(
        [&] {
            sendMore();
            char buffer[65536];
            qint64 n;
            while ((n = lazy.receive(buffer, sizeof buffer)) > 0) {
                all.append(buffer, n);
                lineFeeds += QByteArrayView(buffer, n).count('\n');
            }
            return lineFeeds >= commands;
        },
        60000);
    const QList<QByteArray> answers = all.split('\n');
    QCOMPARE(answers.size(), commands + 1); // the last one empty, after the last line feed
    {
        const QByteArray answer = answers.first();
        QVERIFY2(f.status(answer, 100, false), answer.constData());
    }
    {
        // Clients and lines by then are the stream's to say.
        const QByteArray answer = answers.at(commands - 1);
        QVERIFY2(ControlClient::statusHas(answer, {"rate=20", "paused=false"}), answer.constData());
    }
    QVERIFY(std::all_of(answers.begin(), answers.end() - 1,
                        [](const QByteArray& a) { return a.startsWith("port="); }));
}

void TestControlServer::clientThatEndsItsSideGetsEveryAnswer_data() {
    QTest::addColumn<QByteArray>("input");       // sent, then the client ends its sending side
    QTest::addColumn<QByteArrayList>("answers"); // what each answer line holds, in order
    const QByteArray status = "port=";
    QTest::newRow("whole line") << QByteArray("status\n") << QByteArrayList{status};
    QTest::newRow("no line end") << QByteArray("status") << QByteArrayList{status};
    QTest::newRow("CR, no LF") << QByteArray("status\r") << QByteArrayList{status};
    QTest::newRow("after whole lines") << QByteArray("pause\nrate 50\nstatus")
                                       << QByteArrayList{"ok", "ok", "rate=50 paused=true"};
    QTest::newRow("unknown, no line end")
        << QByteArray("stop") << QByteArrayList{"error: unknown command"};
    QTest::newRow("too long, no line end")
        << QByteArray("status\n") + QByteArray(ControlConnection::maxLineBytes + 1, 'x')
        << QByteArrayList{status, ControlConnection::lineTooLongAnswer()};
    QTest::newRow("nothing") << QByteArray() << QByteArrayList{};
}

// As with "printf status | nc -N 127.0.0.1 PORT": every command is answered, the last one too
// when no line end follows it, then the server ends the connection in order.
void TestControlServer::clientThatEndsItsSideGetsEveryAnswer() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArrayList, answers);
    Fixture f;
    const RawSocket client = RawSocket::connectLoopback(f.port());
    QVERIFY(client.isValid());
    if (!input.isEmpty())
        QCOMPARE(client.send(input.constData(), input.size()), input.size());
    client.shutdownSending();

    bool ended = false;
    const QByteArray got = readToTheEnd(client, ended);
    QVERIFY2(ended, got.constData());
    QList<QByteArray> lines = got.split('\n');
    QCOMPARE(lines.takeLast(), QByteArray()); // whole lines only
    QCOMPARE(lines.size(), answers.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        QVERIFY2(lines[i].contains(answers[i]), lines[i].constData());
}

// A script that sends many commands, ends its side and only then reads: the commands held back
// while their answers waited are carried out all the same, and every answer arrives.
void TestControlServer::clientThatEndsItsSideReadingLateGetsEveryAnswer() {
    Fixture f;
    const RawSocket client = RawSocket::connectLoopback(f.port(), 4096);
    QVERIFY(client.isValid());
    client.setSendBuffer(4096);
    const int commands = 3000;
    const QByteArray input = QByteArray("status\n").repeated(commands - 1) + "rate 30";
    qint64 sent = 0;
    QVERIFY(ControlClient::busyWaitFor(
        [&] {
            const qint64 n = client.send(input.constData() + sent, input.size() - sent);
            sent += std::max<qint64>(n, 0);
            return sent == input.size();
        },
        20000));
    client.shutdownSending();

    bool ended = false;
    const QByteArray got = readToTheEnd(client, ended, 60000);
    QVERIFY(ended);
    QList<QByteArray> lines = got.split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    QCOMPARE(lines.size(), commands);
    {
        const QByteArray answer = lines.first();
        QVERIFY2(f.status(answer, 100, false), answer.constData());
    }
    QCOMPARE(lines.last(), QByteArray("ok"));
    QCOMPARE(f.rate()->value(), 30);
}

void TestControlServer::manyClientsAtOnce() {
    Fixture f;
    std::vector<std::unique_ptr<ControlClient>> clients;
    for (int i = 0; i < ControlServer::maxConnections; ++i) {
        clients.push_back(std::make_unique<ControlClient>(f.port()));
        QVERIFY(clients.back()->connected());
        QCoreApplication::processEvents(); // the server takes it from the listen queue
    }
    for (auto& client : clients)
        client->send("status\n");
    for (auto& client : clients) {
        const QByteArray answer = client->answers(1).value(0);
        QVERIFY2(f.status(answer, 100, false), answer.constData());
    }

    // One more always gets in: the connection idle longest makes room and is told why. The
    // first one's command just now makes the second the one idle longest.
    {
        const QByteArray answer = clients.front()->ask("status");
        QVERIFY2(f.status(answer, 100, false), answer.constData());
    }
    ControlClient extra(f.port());
    QCOMPARE(extra.ask("pause"), QByteArray("ok"));
    const QList<QByteArray> told = clients[1]->answers(1);
    QVERIFY(told.size() == 1 && told[0].startsWith("error: closed to make room"));
    QVERIFY(clients[1]->closedByServer());
    {
        const QByteArray answer = clients.front()->ask("status");
        QVERIFY2(f.status(answer, 100, true), answer.constData());
    }
    {
        const QByteArray answer = clients.back()->ask("status");
        QVERIFY2(f.status(answer, 100, true), answer.constData());
    }
    // And the next one after it.
    ControlClient another(f.port());
    QCOMPARE(another.ask("resume"), QByteArray("ok"));
    QVERIFY(clients[2]->closedByServer());
}

void TestControlServer::statusCountsClientsAndTheLinesOfEndedOnes() {
    Fixture f;
    ControlClient control(f.port());
    QCOMPARE(control.ask("rate 5"), QByteArray("ok"));
    const QLabel* statusLine = f.statusLine();
    QVERIFY(statusLine);
    QVERIFY2(statusLine->text().contains(QStringLiteral("clients connected: 0")),
             qPrintable(statusLine->text()));
    QVERIFY2(statusLine->text().contains(QStringLiteral("127.0.0.1:%1").arg(f.port())),
             qPrintable(statusLine->text()));

    int received = 0;
    {
        TestClient stream(f.gui.server()->serverPort());
        QVERIFY(QTest::qWaitFor([&] { return statusLine->text().contains("connected: 1"); }));
        QByteArray got;
        QVERIFY(QTest::qWaitFor([&] { return (got += stream.read(10)).count('\n') >= 20; }));
        received = int(got.count('\n'));
        QCOMPARE(control.status("clients"), 1);
        // A line may reach the client a moment before its thread has counted it.
        QVERIFY(QTest::qWaitFor([&] { return control.status("lines") >= received; }, 2000));
    }
    // Gone and reaped: its lines still count.
    QVERIFY(QTest::qWaitFor([&] { return statusLine->text().contains("connected: 0"); }));
    QCOMPARE(control.status("clients"), 0);
    QVERIFY(control.status("lines") >= received);
}

void TestControlServer::quitAnswersThenEndsTheEventLoop() {
    Fixture f;
    f.gui.show();
    ControlClient client(f.port());
    client.send("quit\n");
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(client.answers(1), QList<QByteArray>{"ok"});
}

void TestControlServer::listensOnLoopbackOnly() {
    Fixture f;
    QHostAddress outside;
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            outside = address;
    if (outside.isNull())
        QSKIP("no address other than loopback to try");
    QTcpSocket socket;
    socket.connectToHost(outside, f.port());
    QVERIFY(!socket.waitForConnected(2000));
}

QTEST_MAIN(TestControlServer)
#include "tst_controlserver.moc"

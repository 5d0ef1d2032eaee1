#include "BusyClient.h"
#include "ClientSocket.h"
#include "LineBuilder.h"
#include "LoopbackPair.h"
#include "SampleGenerator.h"
#include "SampleLineCheck.h"
#include "StreamPreview.h"
#include "StreamSocketDevice.h"
#include "WalkLineSource.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

class TestClientStream : public QObject {
    Q_OBJECT

private slots:
    void firstLinesOverTcp();
    void peerResetEndsTheThread();
    void peerPortIsKeptOnceKnown();
    void stalledReaderNeverBlocksTheStream();
    void slowReaderGetsOnlyWholeLines_data();
    void slowReaderGetsOnlyWholeLines();
    void dataFromTheClientIsIgnored();
    void stopEndsStreamsOfSendingClientsInOrder();
    void clientNeverStartedClosesItsConnection();
};

void TestClientStream::firstLinesOverTcp() {
    // The first stream of this process makes the process's first draws.
    LoopbackPair pair = LoopbackPair::tcp();
    ClientSocket client(pair.takeServer(), 100);
    QElapsedTimer t;
    t.start();
    client.start();
    const QByteArray got = pair.readLines(3);
    const qint64 elapsed = t.elapsed();
    const QList<QByteArray> lines = got.split('\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0].mid(14),
             QByteArray(",   Key2,    4454.96,   -4454.96,     104.45,    9554.50"));
    QCOMPARE(lines[1].mid(14),
             QByteArray(",   Key1,   10131.23,  -10131.23,     110.13,    8986.88"));
    QVERIFY(lines[2].mid(14).startsWith(",   Key2,"));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(lines[i].size() + 1, 71);
        QVERIFY2(SampleLineCheck::wellFormed(lines[i].toStdString()), lines[i].constData());
    }
    // The time stamp is today's MJD; the third line comes one period after the first.
    const double now = LineBuilder::mjdFromMs(QDateTime::currentMSecsSinceEpoch());
    QVERIFY(qAbs(SampleLineCheck::timeStamp(lines[0].toStdString()) - now) < 0.001);
    QVERIFY2(elapsed >= 90 && elapsed < 2000, qPrintable(QString::number(elapsed)));
    QVERIFY(client.hasStarted());
    client.requestStop();
    QVERIFY(client.wait(5000));
}

void TestClientStream::peerResetEndsTheThread() {
    LoopbackPair pair = LoopbackPair::tcp();
    ClientSocket client(pair.takeServer(), 10);
    client.start();
    QVERIFY(!pair.readLines(1).isEmpty());
    pair.resetClient();
    QVERIFY(client.wait(5000)); // ends by itself
    QVERIFY(!client.isSocketOpen());
}

void TestClientStream::peerPortIsKeptOnceKnown() {
    // Learnt once, then reported on every pass without asking the system again: still there
    // after a reset, when the system no longer knows the peer.
    LoopbackPair pair = LoopbackPair::tcp();
    const quint16 port = pair.clientPort();
    StreamSocketDevice device(pair.takeServer());
    QCOMPARE(device.peerPort(), port);
    pair.resetClient();
    QTRY_VERIFY(device.writeBlock("x", 1) == 0 && !device.isOpen());
    QCOMPARE(device.peerPort(), port);
}

void TestClientStream::stalledReaderNeverBlocksTheStream() {
    // A 1 ms stream to a client that reads nothing for two seconds: its buffers fill within
    // a few hundred lines, and the stream must drop lines rather than wait for room.
    LoopbackPair pair = LoopbackPair::tcp(4096);
    pair.setServerSendBuffer(4096);
    ClientSocket client(pair.takeServer(), 1);
    client.start();
    std::this_thread::sleep_for(2s);

    QByteArray got = pair.readAvailable();
    QVERIFY(got.count('\n') < 1000); // most of the 2000 lines were dropped
    // Once the client reads again it gets fresh lines, not a backlog.
    const QByteArray fresh = pair.readLines(got.count('\n') + 200, 5000).right(71 * 50);
    const QList<QByteArray> tail = fresh.split('\n');
    const double newest = SampleLineCheck::timeStamp(tail[tail.size() - 2].toStdString());
    const double now = LineBuilder::mjdFromMs(QDateTime::currentMSecsSinceEpoch());
    const double ageMs = (now - newest) * SampleLineCheck::msPerDay;
    QVERIFY2(ageMs < 500, qPrintable(QString::number(ageMs)));
    QVERIFY(client.isRunning());
    client.requestStop();
    QVERIFY(client.wait(5000));
}

void TestClientStream::slowReaderGetsOnlyWholeLines_data() {
    // How the reader takes its bytes: `chunk` bytes every `everyMs`, for `forMs`; then it reads
    // everything at full speed.
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("everyMs");
    QTest::addColumn<int>("forMs");
    QTest::newRow("a few bytes at a time") << 50 << 5 << 1500;
    QTest::newRow("stopped, as in a debugger") << 0 << 100 << 1500;
}

// The first `count` lines a stream with a generator of its own draws, each without its time
// stamp (which depends on when it is built).
static std::vector<QByteArray> untimedLines(quint32 seed, int count) {
    StreamPreview preview(seed, 1, 0);
    std::vector<QByteArray> lines;
    for (int n = 0; n < count; ++n) {
        const QByteArray line = preview.nextLine().chopped(1); // without '\n'
        lines.push_back(line.mid(line.indexOf(',')));
    }
    return lines;
}

// A 1 ms stream to a reader slower than it, through small buffers: the connection keeps taking
// only parts of lines. Every line the reader gets is whole and is one the stream drew, in
// order; the lines missed show as gaps, never as a cut line glued to the next.
void TestClientStream::slowReaderGetsOnlyWholeLines() {
    QFETCH(int, chunk);
    QFETCH(int, everyMs);
    QFETCH(int, forMs);
    LoopbackPair pair = LoopbackPair::tcp(4096);
    pair.setServerSendBuffer(4096);
    const quint32 seed = 7;
    ClientSocket::Setup setup;
    setup.datarate = 1;
    setup.source = std::make_unique<WalkLineSource>(std::make_unique<SampleGenerator>(seed));
    ClientSocket client(pair.takeServer(), std::move(setup));
    client.start();

    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < forMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
        QByteArray buffer(chunk, '\0');
        const qint64 n = chunk > 0 ? pair.client().receive(buffer.data(), chunk) : 0;
        if (n > 0)
            got.append(buffer.constData(), n);
    }
    t.restart();
    while (t.elapsed() < 500)
        got += pair.readAvailable(10);
    client.requestStop();
    while (client.isRunning() && t.elapsed() < 5000)
        got += pair.readAvailable(10);
    QVERIFY(client.wait(5000));
    got += pair.readAvailable(100);

    QList<QByteArray> lines = got.split('\n');
    QCOMPARE(lines.takeLast(), QByteArray()); // ended after a whole line
    QVERIFY2(lines.size() > 50, qPrintable(QString::number(lines.size())));
    // Far more than a 1 ms stream can draw in the test's few seconds.
    const std::vector<QByteArray> drawn = untimedLines(seed, 20000);
    std::size_t next = 0; // the index in `drawn` after the last line received
    int gaps = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString where = QStringLiteral("line %1 of %2: %3")
                                  .arg(i)
                                  .arg(lines.size())
                                  .arg(QString::fromLatin1(lines[i]));
        QVERIFY2(SampleLineCheck::wellFormed(lines[i].toStdString()), qPrintable(where));
        const QByteArray untimed = lines[i].mid(lines[i].indexOf(','));
        const auto found = std::find(drawn.begin() + qsizetype(next), drawn.end(), untimed);
        QVERIFY2(found != drawn.end(), qPrintable(where + QStringLiteral(": not drawn next")));
        const std::size_t at = std::size_t(found - drawn.begin());
        if (at > next)
            ++gaps; // lines were dropped whole before this one
        next = at + 1;
    }
    QVERIFY(gaps > 0);
    QCOMPARE(client.linesSent(), quint64(lines.size()));
}

void TestClientStream::dataFromTheClientIsIgnored() {
    LoopbackPair pair = LoopbackPair::tcp();
    ClientSocket client(pair.takeServer(), 5);
    client.start();
    const QByteArray junk(64 * 1024, 'x');
    qint64 flooded = 0;
    for (int i = 0; i < 200; ++i) {
        const qint64 n = pair.client().send(junk.constData(), junk.size());
        if (n <= 0)
            break; // the server reads nothing, so its window closes
        flooded += n;
    }
    QVERIFY(flooded > 0);
    const QByteArray got = pair.readLines(20);
    const QList<QByteArray> lines = got.split('\n');
    QVERIFY(lines.size() > 20);
    for (int i = 0; i < 20; ++i)
        QVERIFY2(SampleLineCheck::wellFormed(lines[i].toStdString()), lines[i].constData());
    QVERIFY(client.isRunning());
    client.requestStop();
    QVERIFY(client.wait(5000));
}

// Clients that send all the time and read their 1 ms streams through small buffers, stopped
// at once as Quit stops them: each stream ends after a whole line, with an orderly end of
// stream, not a reset that destroys what the client has not read yet.
void TestClientStream::stopEndsStreamsOfSendingClientsInOrder() {
    const RawSocket listener = RawSocket::listenLoopback();
    BusyClient::Group clients;
    std::vector<std::unique_ptr<ClientSocket>> streams;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(std::make_unique<BusyClient>(listener.localPort()));
        QVERIFY(clients.back()->connected());
        streams.push_back(std::make_unique<ClientSocket>(listener.accept().release(), 1));
        streams.back()->start();
    }
    BusyClient::run(clients, 500);
    for (const auto& stream : streams)
        stream->requestStop();
    BusyClient::runUntilEnded(clients, 10000);
    for (const auto& stream : streams)
        QVERIFY(stream->wait(5000));
    const QString faults = BusyClient::faultsOf(clients);
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
}

void TestClientStream::clientNeverStartedClosesItsConnection() {
    // The client owns the accepted connection from the start: if its thread never runs, the
    // connection still ends with it.
    LoopbackPair pair = LoopbackPair::tcp();
    {
        ClientSocket client(pair.takeServer(), 100);
        QVERIFY(!client.isRunning());
    }
    char c;
    QVERIFY(pair.client().waitReadable(5000));
    QCOMPARE(pair.client().receive(&c, 1), qint64(0)); // end of stream, nothing sent
}

QTEST_APPLESS_MAIN(TestClientStream)
#include "tst_clientstream.moc"

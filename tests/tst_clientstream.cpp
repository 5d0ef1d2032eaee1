#include "ClientSocket.h"
#include "LineBuilder.h"
#include "LoopbackPair.h"
#include "SampleLineCheck.h"
#include "StreamSocketDevice.h"

#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

class TestClientStream : public QObject {
    Q_OBJECT

private slots:
    void firstLinesOverTcp();
    void peerResetEndsTheThread();
    void peerPortIsKeptOnceKnown();
    void stalledReaderNeverBlocksTheStream();
    void dataFromTheClientIsIgnored();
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
    QCOMPARE(client.peerPort(), pair.clientPort());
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
    QVERIFY(!client.isSocketValid());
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

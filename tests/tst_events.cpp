/*
 * Starts the server programs as child processes with --events and checks the record of events they
 * leave, in a file or on standard error. Tests that need a running server wait for the ports it
 * reports, drive it with control commands and stream clients, end it, and then compare the whole
 * record with the expected events. Where a watching control connection is open, its events also
 * pace the test: the next step waits until the last event has arrived, which fixes the order of
 * the lines. Trouble in reading a record becomes text that matches no expected event.
 */
#include "ControlClient.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Both paths come from macros that the build must define as string literals.
const QString headless = QStringLiteral(ORVIX_HEADLESS_BINARY);
const QString window = QStringLiteral(ORVIX_SERVER_BINARY);

// The virtual clock's default start, 2023-02-25T12:00:00Z, as the record writes times.
QByteArray virtualAt(int ms) {
    // The literal needs 64 bits, so the sum is not done in int. virtualAt(300) gives
    // 2023-02-25T12:00:00.300Z, the Z coming from Qt::UTC.
    return QDateTime::fromMSecsSinceEpoch(1677326400000 + ms, Qt::UTC)
        .toString(Qt::ISODateWithMs)
        .toLatin1();
}

// Only the window program gets the offscreen platform, so that it needs no display. The choice
// compares paths, so program must be one of the two constants above.
void start(QProcess& process, const QString& program, const QStringList& args) {
    const QStringList platform =
        program == window ? QStringList{"-platform", "offscreen"} : QStringList{};
    process.start(program, platform + args);
}

// One line of the record, taken apart.
struct Recorded {
    qint64 realMs = -1;     // -1: the line is not of the record's form
    QByteArray virtualTime; // empty on the real clock
    QByteArray event;       // from its '>' on, or the whole line when it is not of the form
};

// What cannot be opened or parsed becomes an entry whose event is no expected text, so the
// caller's comparison fails and shows the reason. An empty file gives an empty list, which keeps
// it distinct from an absent one.
QList<Recorded> record(const QString& path) {
    // The virtual= part is optional; without it the second capture is empty and the event is still
    // found.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z) (?:virtual=(\\S+) )?(>.*)$"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{-1, {}, "cannot read " + path.toUtf8()}};
    const QByteArray bytes = file.readAll();
    QList<Recorded> lines;
    // A closing line feed leaves an empty last piece in the split, which is skipped here; blank
    // lines are passed over in the same way.
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch m = form.match(QString::fromLatin1(line));
        if (!m.hasMatch()) {
            lines.append({-1, {}, line});
            continue;
        }
        // The pattern checks digits only, so a month 13 gets this far and is turned into -1 here.
        const QDateTime real = QDateTime::fromString(m.captured(1), Qt::ISODateWithMs);
        lines.append({real.isValid() ? real.toMSecsSinceEpoch() : -1, m.captured(2).toLatin1(),
                      m.captured(3).toLatin1()});
    }
    // A last line cut off in the middle may still fit the pattern, so the missing line feed gets
    // an entry of its own.
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        lines.append({-1, {}, "no line feed at the end"});
    return lines;
}

QByteArrayList eventsOf(const QList<Recorded>& lines) {
    QByteArrayList events;
    for (const Recorded& line : lines)
        events << line.event;
    return events;
}

// The next line a watching control connection receives, which must be an event.
QByteArray nextEvent(ControlClient& watcher) {
    // value(0) gives an empty array when no line came, so a missing event fails the comparison
    // instead of reading past the end of the list.
    const QByteArray line = watcher.answers(1).value(0);
    return line.startsWith('>') ? line : "not an event: " + line;
}

} // namespace

// Qt Test runs the private slots as tests and first calls the slot of the same name plus _data to
// fill the table, so the two names must change together.
class TestEvents : public QObject {
    Q_OBJECT

private slots:
    void recordHoldsWhatWatchSaysAndMore_data();
    void recordHoldsWhatWatchSaysAndMore();
    void killedProgramLeavesEveryEvent_data();
    void killedProgramLeavesEveryEvent();
    void toStandardError();
    void recordThatCannotBeWrittenEndsTheStart_data();
    void recordThatCannotBeWrittenEndsTheStart();

private:
    // Outside the slots section, so Qt Test does not take it for a test.
    static void bothPrograms();
};

void TestEvents::bothPrograms() {
    QTest::addColumn<QString>("program");
    QTest::newRow("without a window") << headless;
    QTest::newRow("the window program") << window;
}

void TestEvents::recordHoldsWhatWatchSaysAndMore_data() {
    bothPrograms();
}

// One session through every kind of event on the virtual clock: the record holds what a
// watcher got, line for line, and the changes of listening, rate and pause between, each
// stamped with the real time and the virtual clock's.
void TestEvents::recordHoldsWhatWatchSaysAndMore() {
    QFETCH(QString, program);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("events.log"));
    {
        // The inner scope closes this file, and so writes the old line out, before the program
        // starts.
        QFile before(path);
        QVERIFY(before.open(QIODevice::WriteOnly));
        before.write("a line of an earlier run\n");
    }
    // Lower bound for the real times in the record; endedMs, taken after the program has stopped,
    // is the upper one.
    const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
    QProcess server;
    start(server, program,
          {"--clock", "virtual", "--walks", "own", "--seed", "7", "--port", "0", "--control-port",
           "0", "--events", path});
    const quint16 controlPort = ServerProcess::waitForControlLine(server);
    const quint16 port = ServerProcess::waitForReadiness(server);
    QVERIFY(controlPort != 0 && port != 0);
    // An empty list also shows that the file exists, since record() returns one entry for a file
    // it cannot open.
    QCOMPARE(eventsOf(record(path)), QByteArrayList()); // made anew before it was ready

    // Commands go over a second connection, so that answers and events do not mix on this one.
    ControlClient watcher(controlPort);
    QCOMPARE(watcher.ask("watch"), QByteArray("ok"));
    ControlClient control(controlPort);
    QByteArrayList watched;
    // The line is kept before it is compared, so watched holds what arrived, in order, for the
    // comparison with the record at the end.
    const auto expectEvent = [&](const QByteArray& line) {
        watched << nextEvent(watcher);
        return watched.last() == line;
    };

    auto first = std::make_unique<TestClient>(port);
    const QByteArray a = QByteArray::number(first->port());
    QVERIFY(expectEvent(">open port=" + a + " n=1"));
    QCOMPARE(control.ask("fault drop after=3 on " + a), QByteArray("ok id=1"));
    QCOMPARE(control.ask("fault close after=5 on " + a), QByteArray("ok id=2"));
    QVERIFY(control.ask("advance 100").startsWith("ok lines="));
    QVERIFY(expectEvent(">fault id=1 port=" + a + " n=1 kind=drop line=3"));
    QVERIFY(control.ask("advance 200").startsWith("ok lines="));
    QVERIFY(expectEvent(">fault id=2 port=" + a + " n=1 kind=close line=5"));
    QVERIFY(expectEvent(">close port=" + a + " n=1 reason=fault"));
    // Changes of listening, rate and pause are recorded but not sent to watchers: the next event
    // the watcher may see is the reset.
    QCOMPARE(control.ask("listen off"), QByteArray("ok listening=false"));
    QCOMPARE(control.ask("listen on"), QByteArray("ok listening=true"));
    QCOMPARE(control.ask("rate 50"), QByteArray("ok"));
    QCOMPARE(control.ask("rate 50"), QByteArray("ok")); // no change, no event
    QCOMPARE(control.ask("pause"), QByteArray("ok"));
    QCOMPARE(control.ask("resume"), QByteArray("ok"));
    // Moves the clock from 300 to 550, so the stamps of 0 expected after the reset can only come
    // from the clock going back.
    QVERIFY(control.ask("advance 250").startsWith("ok lines="));
    QCOMPARE(control.ask("reset"), QByteArray("ok"));
    QVERIFY(expectEvent(">reset"));
    auto second = std::make_unique<TestClient>(port);
    const QByteArray b = QByteArray::number(second->port());
    QVERIFY(expectEvent(">open port=" + b + " n=1"));
    // The close is awaited before quit is sent, so its reason is the peer and not the quit.
    second->close();
    QVERIFY(expectEvent(">close port=" + b + " n=1 reason=peer"));
    QCOMPARE(control.ask("quit"), QByteArray("ok"));
    QVERIFY(ServerProcess::stoppedWithStatus0(server));
    const qint64 endedMs = QDateTime::currentMSecsSinceEpoch();

    const QList<Recorded> lines = record(path);
    const QList<std::pair<int, QByteArray>> expected = {
        {0, ">open port=" + a + " n=1"},
        {100, ">fault id=1 port=" + a + " n=1 kind=drop line=3"},
        {300, ">fault id=2 port=" + a + " n=1 kind=close line=5"},
        {300, ">close port=" + a + " n=1 reason=fault"},
        {300, ">listen off"},
        {300, ">listen on"},
        {300, ">rate ms=50"},
        {300, ">pause"},
        {300, ">resume"},
        // The reset: the clock back at its start, the rate back at the options' value.
        {0, ">rate ms=100"},
        {0, ">reset"},
        {0, ">open port=" + b + " n=1"},
        {0, ">close port=" + b + " n=1 reason=peer"},
    };
    QByteArrayList expectedLines, recordedLines, watchKinds;
    // For the entry at 300 ms with >pause this builds "virtual=2023-02-25T12:00:00.300Z >pause".
    for (const auto& [ms, event] : expected)
        expectedLines << "virtual=" + virtualAt(ms) + ' ' + event;
    qint64 lastMs = startedMs;
    for (const Recorded& line : lines) {
        // A line without a virtual time is rebuilt without the prefix, so a missing stamp shows up
        // as a difference.
        recordedLines << (line.virtualTime.isEmpty() ? QByteArray()
                                                     : "virtual=" + line.virtualTime + ' ') +
                             line.event;
        // Real times may be equal, as two events can fall in one millisecond, but may not go back.
        // A malformed line has -1 and fails here, with its text shown.
        QVERIFY2(line.realMs >= lastMs && line.realMs <= endedMs, line.event.constData());
        lastMs = line.realMs;
        // Keeps the four kinds that watchers are told of: 7 of the 13 expected lines, to be equal
        // to the 7 in watched.
        if (QRegularExpression(QStringLiteral("^>(open|fault|close|reset)\\b"))
                .match(QString::fromLatin1(line.event))
                .hasMatch())
            watchKinds << line.event;
    }
    QCOMPARE(recordedLines, expectedLines);
    QCOMPARE(watchKinds, watched);
}

void TestEvents::killedProgramLeavesEveryEvent_data() {
    bothPrograms();
}

// Killed without a chance to write anything more: every event up to the last one a watcher
// saw is in the file, whole.
void TestEvents::killedProgramLeavesEveryEvent() {
    QFETCH(QString, program);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("events.log"));
    QProcess server;
    // No --clock here, and only the event texts are compared, as the ports and counts are known
    // but the times are not.
    start(server, program,
          {"--interval", "10", "--port", "0", "--control-port", "0", "--events", path});
    const quint16 controlPort = ServerProcess::waitForControlLine(server);
    const quint16 port = ServerProcess::waitForReadiness(server);
    QVERIFY(controlPort != 0 && port != 0);
    ControlClient watcher(controlPort);
    QCOMPARE(watcher.ask("watch"), QByteArray("ok"));
    ControlClient control(controlPort);

    QByteArrayList expected;
    for (int n = 1; n <= 8; ++n) {
        TestClient client(port);
        const QByteArray names =
            "port=" + QByteArray::number(client.port()) + " n=" + QByteArray::number(n);
        const QByteArray opened = ">open " + names;
        QCOMPARE(nextEvent(watcher), opened);
        client.close();
        const QByteArray closed = ">close " + names + " reason=peer";
        QCOMPARE(nextEvent(watcher), closed);
        // The rates run from 11 to 18 after the starting 10, so each is a change and leaves an
        // event; a repeated rate would leave none.
        const QByteArray rate = QByteArray::number(10 + n);
        QCOMPARE(control.ask("rate " + rate), QByteArray("ok"));
        expected << opened << closed << ">rate ms=" + rate;
    }
    // This open comes after the last rate change, so seeing it means that all 25 events, 8 times 3
    // and this one, must be in the file.
    TestClient last(port);
    const QByteArray opened = ">open port=" + QByteArray::number(last.port()) + " n=9";
    QCOMPARE(nextEvent(watcher), opened);
    expected << opened;
    // The last client is still connected, and the expected list has no close for it: a killed
    // program cannot record one.
    server.kill();
    QVERIFY(server.waitForFinished(10000));

    QCOMPARE(eventsOf(record(path)), expected);
}

// "-": the lines go to standard error, which the program's own messages share.
void TestEvents::toStandardError() {
    QProcess server;
    start(server, headless, {"--port", "0", "--control-port", "0", "--events", "-"});
    const quint16 controlPort = ServerProcess::waitForControlLine(server);
    const quint16 port = ServerProcess::waitForReadiness(server);
    QVERIFY(controlPort != 0 && port != 0);
    ControlClient control(controlPort);
    QCOMPARE(control.ask("pause"), QByteArray("ok"));
    QCOMPARE(control.ask("quit"), QByteArray("ok"));
    QVERIFY(ServerProcess::stoppedWithStatus0(server));
    const QString err = QString::fromUtf8(server.readAllStandardError());
    // Searches instead of comparing the whole output, because other messages may stand around the
    // line. The 12 characters after T are a time such as 12:00:00.250, and a carriage return
    // before the line feed is allowed.
    QVERIFY2(QRegularExpression(QStringLiteral("(^|\\n)\\d{4}-\\d\\d-\\d\\dT[0-9:.]{12}Z "
                                               ">pause\\r?\\n"))
                 .match(err)
                 .hasMatch(),
             qPrintable(err));
}

void TestEvents::recordThatCannotBeWrittenEndsTheStart_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("path"); // under a fresh folder, which `@` stands for
    QTest::addColumn<QString>("says");
    // Three bad paths for each of the two programs make six rows. The folder is created only when
    // a row runs, hence the placeholder.
    for (const auto& [name, program] :
         {std::pair{"without a window", headless}, std::pair{"the window program", window}}) {
        QTest::addRow("%s, in a folder that is not there", name)
            << program << QStringLiteral("@/no/such/folder/events.log")
            << QStringLiteral("--events @/no/such/folder/events.log: cannot write");
        QTest::addRow("%s, a folder", name)
            << program << QStringLiteral("@") << QStringLiteral("--events @: cannot write");
        QTest::addRow("%s, no name", name)
            << program << QString() << QStringLiteral("--events takes the file");
    }
}

// Exit status 2 and one line naming the option, before anything listens.
void TestEvents::recordThatCannotBeWrittenEndsTheStart() {
    QFETCH(QString, program);
    QFETCH(QString, path);
    QFETCH(QString, says);
    QTemporaryDir dir;
    path.replace(u'@', dir.path());
    says.replace(u'@', dir.path());
    QProcess server;
    start(server, program, {"--port", "0", "--events", path});
    // Nothing tells the program to quit, so it has to end by itself.
    QVERIFY(server.waitForFinished(20000));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 2);
    QCOMPARE(server.readAllStandardOutput(), QByteArray()); // no readiness line
    const QString err = QString::fromUtf8(server.readAllStandardError());
    // Exactly one line feed means that no second message follows the one about the option.
    QVERIFY2(err.contains(says) && err.count(u'\n') == 1, qPrintable(err));
}

// No GUI application is needed in the test itself, since the window program runs in its own
// process.
QTEST_GUILESS_MAIN(TestEvents)
#include "tst_events.moc"

/*
 * Runs CaptureFile, CaptureReader and CaptureWriter on real files in a temporary folder, and calls
 * CaptureFormat and HostPort directly for single records and HOST:PORT texts. The common path is
 * bytes written to disk, CaptureFile::scan() checking them and gathering header, figures and
 * index, then a CaptureReader built on that scan yielding records one by one until its status is
 * something else. The writer tests go the other way, with open(), writeHeader(), writeRecord() and
 * commit() in that order. Refusals are checked by their message text, so a reworded message needs
 * a change here too. The tests share only the folder, which is made anew for every row, so none
 * depends on another's files.
 */
#include "CaptureFile.h"
#include "CaptureReader.h"
#include "CaptureWriter.h"
#include "HostPort.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

// Capture files and plain lists: what the scan accepts and refuses, what the reader yields and
// where it starts, what the writer makes, and a file that changes while it is read.
class TestCaptureFile : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function, and before each row of one that has a table. A
    // slot ending in _data fills the table for the slot of the same name without that ending, so
    // the two must be renamed together.
    void init();
    void goodFiles_data();
    void goodFiles();
    void badFiles_data();
    void badFiles();
    void recordLines_data();
    void recordLines();
    void filesThatAreNoFiles();
    void writerRoundTripsEveryByte();
    void writerRefusesWhatReadsBackOtherwise();
    void targetAppearsWholeOrNotAtAll();
    void seeksByRecordAndByOffset_data();
    void seeksByRecordAndByOffset();
    void fileChangedWhileRead_data();
    void fileChangedWhileRead();
    void hostPorts_data();
    void hostPorts();

private:
    // Two calls with the default name within one row give the same path, and the second replaces
    // the first one's bytes.
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("capture.txt"));

    // Owns the folder; replacing or destroying it deletes the folder with everything in it.
    std::unique_ptr<QTemporaryDir> dir;
};

namespace {

using Records = std::vector<std::pair<qint64, QByteArray>>;

// Spelled exactly as CaptureFormat::headerLine() writes it, milliseconds included, since
// goodFiles() compares the two byte for byte.
const QByteArray header = "#capture v1 source=127.0.0.1:4242 start=2026-12-16T22:37:11.123Z\n";
// A line of exactly the largest size: accepted as it is, refused with one byte more.
const QByteArray megabyte(CaptureFormat::maxLineBytes, 'x');

} // namespace

// Lets a QVariant carry the type, which is how addColumn() and QFETCH pass a cell. The macro
// specialises a Qt template and so has to stand at global scope, which is why the unnamed
// namespace is closed before it and opened again after.
Q_DECLARE_METATYPE(Records)

namespace {

// Every record the reader yields, and how it ended.
std::pair<Records, CaptureReader::Status> readAll(CaptureReader& reader) {
    // Starts wherever the reader stands, not at the first record: fileChangedWhileRead() reads 100
    // records itself and gets only the rest from here. The status returned is the first one other
    // than Record, so a caller can tell a full read (End) from one cut off (EndedEarly).
    Records records;
    CaptureReader::Record record;
    CaptureReader::Status status;
    while ((status = reader.next(record)) == CaptureReader::Status::Record)
        records.emplace_back(record.offsetUs, record.line);
    return {records, status};
}

} // namespace

void TestCaptureFile::init() {
    // The assignment destroys the folder of the row before, so a file left there cannot influence
    // this one.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

QString TestCaptureFile::write(const QByteArray& bytes, const QString& name) {
    // WriteOnly empties an existing file first. A failure ends the whole program through qFatal(),
    // because QVERIFY leaves with a plain return and this function has to return a path. The bytes
    // are on their way out of QFile's buffer by the time the caller has the path, since the QFile
    // is destroyed on return.
    const QString path = dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// For a capture the expected records hold the offset and the bytes after the first TAB; for a
// plain list every offset is 0 and the line is the whole text up to its line feed.
void TestCaptureFile::goodFiles_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("offsets");
    QTest::addColumn<Records>("records");

    QTest::newRow("recorded") << header + "0\tfirst\n1503\tsecond\n"
                              << true << Records{{0, "first"}, {1503, "second"}};
    QTest::newRow("comments, a late first offset, equal offsets")
        << header + "# a note\n500\tx\n#\n500\ty\n# the end\n"
        << true << Records{{500, "x"}, {500, "y"}};
    // Only the first TAB separates; a CR before the LF belongs to the line.
    QTest::newRow("TAB, CR and empty lines kept")
        << header + "0\ta\tb\r\n7\t\n8\t\r\n"
        << true << Records{{0, "a\tb\r"}, {7, ""}, {8, "\r"}};
    // A header with nothing after it is valid, and both the first and the last offset are then 0.
    QTest::newRow("no records") << header << true << Records{};
    QTest::newRow("header with CR LF, IPv6 source, no milliseconds")
        << QByteArray("#capture v1 source=[::1]:4242 start=2026-12-16T22:37:11Z\r\n0\tx\r\n")
        << true << Records{{0, "x\r"}};
    QTest::newRow("fields in either order")
        << QByteArray("#capture v1 start=2026-12-16T22:37:11.5Z source=gps.local:10110\n3\tx\n")
        << true << Records{{3, "x"}};
    // The limit counts the bytes after the TAB only: "0\t" and the line feed come on top of it.
    QTest::newRow("a line of the largest size") << header + "0\t" + megabyte + "\n"
                                                << true << Records{{0, megabyte}};
    // 17 nines is the last offset accepted; badFiles() has the next number, a 1 with 17 zeros,
    // refused.
    QTest::newRow("largest offset") << header + "99999999999999999\tx\n"
                                    << true << Records{{CaptureFormat::maxOffsetUs, "x"}};

    // A plain list is the user's own lines, every one of them.
    QTest::newRow("plain list") << QByteArray("$GPGGA,1\n$GPGGA,2\n") << false
                                << Records{{0, "$GPGGA,1"}, {0, "$GPGGA,2"}};
    // A missing last line feed is accepted here but refused in a capture, where it is taken as a
    // sign of a record that may be incomplete.
    QTest::newRow("plain list: # lines, empty lines, no last line feed")
        << QByteArray("# not a comment\n\nlast") << false
        << Records{{0, "# not a comment"}, {0, ""}, {0, "last"}};
    // The last line is taken where what the reader held was moved to on reaching the end.
    QTest::newRow("plain list: a last line without a line feed, longer than the lines before")
        << QByteArray("x\n\nlast") << false << Records{{0, "x"}, {0, ""}, {0, "last"}};
    QTest::newRow("plain list: CR LF and TABs kept")
        << QByteArray("a\tb\r\nc\r\n") << false << Records{{0, "a\tb\r"}, {0, "c\r"}};
    // Only the whole word "#capture" makes a file a capture. This one is a plain list, so its
    // second line is kept whole, TAB included, instead of being split into offset 0 and "x".
    QTest::newRow("plain list: a word that only begins like a header")
        << QByteArray("#captured yesterday\n0\tx\n") << false
        << Records{{0, "#captured yesterday"}, {0, "0\tx"}};
    // One line feed makes one empty record, while a file of no bytes at all is refused.
    QTest::newRow("plain list: one empty line") << QByteArray("\n") << false << Records{{0, ""}};
    QTest::newRow("plain list: a line of the largest size") << megabyte + "\n"
                                                            << false << Records{{0, megabyte}};
}

void TestCaptureFile::goodFiles() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, offsets);
    QFETCH(Records, records);

    // The scan's figures are checked before any reading, so a wrong count or offset shows up as
    // the scan's fault and not the reader's.
    const CaptureFile capture = CaptureFile::scan(write(bytes));
    QVERIFY2(capture.isValid(), qPrintable(capture.error()));
    QCOMPARE(capture.hasOffsets(), offsets);
    QCOMPARE(capture.records(), qint64(records.size()));
    QCOMPARE(capture.firstOffsetUs(), records.empty() ? 0 : records.front().first);
    QCOMPARE(capture.lastOffsetUs(), records.empty() ? 0 : records.back().first);
    // Only rows that begin with the constant can come back byte for byte; the others spell the
    // header differently, for example with CR LF or with start= before source=.
    if (offsets && bytes.startsWith(header))
        QCOMPARE(CaptureFormat::headerLine(capture.header()), header);

    // The reader gets the scan's result and not a path, so it has to find the same records that
    // the scan counted.
    CaptureReader reader(capture);
    const auto [read, status] = readAll(reader);
    QCOMPARE(status, CaptureReader::Status::End);
    QCOMPARE(read, records);
    // Once more from the start, as a loop does.
    reader.rewind();
    QCOMPARE(readAll(reader).first, records);
}

void TestCaptureFile::badFiles_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("says"); // after "FILE"

    QTest::newRow("empty file") << QByteArray() << ": empty file";
    // A version that is present but unknown gets a message of its own; a header with no version at
    // all, two rows down, is merely a bad one.
    QTest::newRow("another version")
        << QByteArray("#capture v2 source=h:1 start=2026-12-16T22:37:11.123Z\n0\tx\n")
        << ":1: version \"v2\" of the capture format is not known";
    QTest::newRow("header alone") << QByteArray("#capture\n") << ":1: bad header \"#capture\"";
    QTest::newRow("header without version")
        << QByteArray("#capture source=h:1 start=2026-12-16T22:37:11Z\n") << ":1: bad header";
    QTest::newRow("source without port")
        << QByteArray("#capture v1 source=gps start=2026-12-16T22:37:11Z\n")
        << ":1: bad header: source \"gps\" is not HOST:PORT";
    QTest::newRow("start not UTC")
        << QByteArray("#capture v1 source=h:1 start=2026-12-16T22:37:11\n")
        << ":1: bad header: start \"2026-12-16T22:37:11\" is no ISO 8601 UTC time";
    QTest::newRow("start missing")
        << QByteArray("#capture v1 source=h:1\n") << ":1: bad header: start= is missing";
    QTest::newRow("unknown field")
        << QByteArray("#capture v1 source=h:1 start=2026-12-16T22:37:11Z speed=2\n")
        << ":1: bad header: \"speed=2\" is not a field of it";
    QTest::newRow("field twice")
        << QByteArray("#capture v1 source=h:1 source=h:2 start=2026-12-16T22:37:11Z\n")
        << ":1: bad header: source= is given twice";
    QTest::newRow("offset not a number") << header + "0\ta\n1.5\tb\n"
                                         << ":3: offset \"1.5\" is not a whole number";
    QTest::newRow("offset negative") << header + "-1\ta\n"
                                     << ":2: offset \"-1\"";
    QTest::newRow("offset too large") << header + "100000000000000000\ta\n"
                                      << ":2: offset \"100000000000000000\"";
    // Long input is shown only in part, with dots behind the closing quote, so that the message
    // stays short whatever the file holds.
    QTest::newRow("offset of many digits") << header + QByteArray(40, '9') + "\ta\n"
                                           << ":2: offset \"999999999999999999999999\"...";
    QTest::newRow("offset smaller than before") << header + "5\ta\n# between\n4\tb\n"
                                                << ":4: offset 4 is smaller than the one before, 5";
    QTest::newRow("record without TAB") << header + "0 a\n"
                                        << ":2: no TAB in \"0 a\"";
    QTest::newRow("empty line in a capture") << header + "0\ta\n\n"
                                             << ":3: empty line";
    // Control bytes come out as visible \x escapes. Printed raw, ESC [2J would clear the screen of
    // the terminal showing the message.
    QTest::newRow("bytes shown safely") << header + "\x1b[2J\x01\n"
                                        << ":2: no TAB in \"\\x1b[2J\\x01\"";
    // The line is "x" and the megabyte, 1048576 + 1 = 1048577 bytes. Its end was found, so the
    // message can give the exact length; the next two rows only say "more than".
    QTest::newRow("capture line over the limit") << header + "0\tx" + megabyte + "\n"
                                                 << ":2: line of 1048577 bytes, over the limit";
    QTest::newRow("capture line over the limit, no line feed at all")
        << header + "0\t" + megabyte + megabyte << ":2: line of more than 1048576 bytes";
    QTest::newRow("plain line over the limit") << "a\n" + megabyte + "x\n"
                                               << ":2: line of more than 1048576 bytes";
    // Contrast with the plain list in goodFiles(), where the same ending is fine.
    QTest::newRow("capture without its last line feed") << header + "0\ta\n1\tb"
                                                        << ":3: the last line has no line feed";
    QTest::newRow("header without a line feed")
        << header.chopped(1) << ":1: the last line has no line feed";
}

void TestCaptureFile::badFiles() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);
    const QString path = write(bytes);
    const CaptureFile capture = CaptureFile::scan(path);
    QVERIFY(!capture.isValid());
    // Compares the beginning only, so a row may leave out the rest of a message.
    QVERIFY2(capture.error().startsWith(path + says), qPrintable(capture.error()));
    // Every message has to fit on one line, even when it quotes bytes from the file.
    QVERIFY(!capture.error().contains(u'\n'));
}

void TestCaptureFile::recordLines_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("offset"); // -1: refused
    QTest::addColumn<QByteArray>("line");

    // Records of 16 bytes or more have their digits read eight at a time: every count of them,
    // a TAB at either word's end, and any byte that is no digit right after them.
    const QByteArray line = "a line's bytes\tand a TAB";
    // 17 digits, as many as the largest offset has.
    const QByteArray digits = "12345678901234567";
    // With n = 7 the TAB is the last byte of the first eight, with n = 8 the first byte of the
    // second eight, and with n = 16 both eights are all digits and the TAB follows them. The
    // expected value comes from Qt's own conversion, independent of the code under test.
    for (int n = 1; n <= 17; ++n)
        QTest::addRow("%d digits", n)
            << digits.first(n) + '\t' + line << digits.first(n).toLongLong() << line;
    QTest::newRow("leading zeros") << "000000000000042\t" + line << qint64(42) << line;
    // 2 + 14 = 16 bytes, the shortest text for which digits are read eight at a time; the next row
    // has 15 and takes the other way.
    QTest::newRow("0 and a line of 14") << "0\t" + line.first(14) << qint64(0) << line.first(14);
    QTest::newRow("short: 0 and a line of 13")
        << "0\t" + line.first(13) << qint64(0) << line.first(13);
    QTest::newRow("16 bytes, the line empty")
        << digits.first(15) + '\t' << digits.first(15).toLongLong() << QByteArray();
    // '/' and ':' are the neighbours of '0' and '9' in ASCII, and 0xb9 is '9' (0x39) with the top
    // bit set, so a test for digits that is off by one or ignores that bit would let them through.
    // quint8 keeps a negative char from being printed as 0xffffffb9.
    for (const char after : {'/', ':', ' ', '\0', '\x80', '\xb9', '\xff', 'a'})
        QTest::addRow("0x%02x after the digits", quint8(after))
            << "1234" + QByteArray(1, after) + '\t' + line << qint64(-1) << QByteArray();
    // The blank is in the second group of eight bytes, after a first group made of digits only.
    QTest::newRow("9 digits, a blank") << "123456789 \t" + line << qint64(-1) << QByteArray();
    QTest::newRow("a TAB first") << '\t' + line << qint64(-1) << QByteArray();
}

// One record line read on its own: what a replay reads for every record it sends.
void TestCaptureFile::recordLines() {
    QFETCH(QByteArray, text);
    QFETCH(qint64, offset);
    QFETCH(QByteArray, line);
    QString why;
    // A copy of its own, so that nothing beyond the line's end can be taken for part of it.
    const QByteArray own(text.constData(), text.size());
    const std::optional<CaptureFormat::Record> record = CaptureFormat::parseRecord(own, why);
    // A refused row ends here, since there is no record to look into below. Either beginning of
    // the message will do: which one is given depends on what the parser stumbles over first.
    if (offset < 0) {
        QVERIFY(!record);
        QVERIFY(why.startsWith("offset ") || why.startsWith("no TAB"));
        return;
    }
    QVERIFY2(record, qPrintable(why));
    QCOMPARE(record->offsetUs, offset);
    QCOMPARE(record->line.toByteArray(), line);
}

void TestCaptureFile::filesThatAreNoFiles() {
    const QString missing = dir->filePath(QStringLiteral("missing.txt"));
    QCOMPARE(CaptureFile::scan(missing).error(), missing + QStringLiteral(": no such file"));
    QCOMPARE(CaptureFile::scan(dir->path()).error(),
             dir->path() + QStringLiteral(": is a directory, not a capture file"));

    const QString locked = write("a\n", QStringLiteral("locked.txt"));
    QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
    // Taking away the read permission does not stop every user from reading. The probe finds that
    // out first, because the check below can hold only where opening really fails.
    QFile probe(locked);
    if (probe.open(QIODevice::ReadOnly))
        QSKIP("this user reads files without read permission (root, or Windows)");
    // What follows the colon is the system's own reason and differs between platforms, so it is
    // not compared.
    QVERIFY2(CaptureFile::scan(locked).error().startsWith(locked + ": cannot open it: "),
             qPrintable(CaptureFile::scan(locked).error()));
}

// Lines of every byte but LF, CR LF lines, TABs and empty lines: written, scanned and read back,
// the same bytes, the same offsets, and the header as given.
void TestCaptureFile::writerRoundTripsEveryByte() {
    Records records;
    // 255 bytes: the line feed is left out because it ends a line in the file and cannot be part
    // of one.
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        if (b != '\n')
            everyByte += char(b);
    QByteArray reversed = everyByte;
    std::reverse(reversed.begin(), reversed.end());
    // The offsets repeat but never fall, as the writer demands. The two lines that begin with '#'
    // are no comments once written, since in the file the offset and a TAB stand before them.
    records = {
        {0, everyByte},    {0, reversed},         {1, "crlf\r"},      {2, "\r"},          {2, ""},
        {3, "\t\tTABs\t"}, {4, "#not a comment"}, {5, "#capture v2"}, {1000000, megabyte}};

    const QString path = dir->filePath(QStringLiteral("round.cap"));
    // The milliseconds are those of 2026-12-16T22:37:11.123Z, the time expected in the file's
    // first line below.
    const CaptureFormat::Header written{"[fe80::1%eth0]:10110", 1797460631123};
    CaptureWriter writer(path);
    QVERIFY(writer.open());
    QVERIFY(writer.writeHeader(written));
    for (const auto& [offset, line] : records)
        QVERIFY2(writer.writeRecord(offset, line), qPrintable(writer.error()));
    // The scan has to wait for this: the target does not exist under its name until commit()
    // succeeds.
    QVERIFY2(writer.commit(), qPrintable(writer.error()));

    const CaptureFile capture = CaptureFile::scan(path);
    QVERIFY2(capture.isValid(), qPrintable(capture.error()));
    QVERIFY(capture.hasOffsets());
    QCOMPARE(capture.header().source, written.source);
    QCOMPARE(capture.header().startMs, written.startMs);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(
        file.readLine(),
        QByteArray("#capture v1 source=[fe80::1%eth0]:10110 start=2026-12-16T22:37:11.123Z\n"));
    CaptureReader reader(capture);
    const auto [read, status] = readAll(reader);
    QCOMPARE(status, CaptureReader::Status::End);
    // Compared first, so that the loop below cannot index past the end of what was read.
    QCOMPARE(read.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        QCOMPARE(read[i].first, records[i].first);
        QCOMPARE(read[i].second, records[i].second);
    }
}

void TestCaptureFile::writerRefusesWhatReadsBackOtherwise() {
    const CaptureFormat::Header good{"127.0.0.1:4242", 0};
    // Each entry pairs a piece of the expected message with calls of which the last must be
    // refused. If an earlier call in a chain failed, the && would give false just the same; the
    // message check tells the two apart.
    const std::vector<std::pair<const char*, std::function<bool(CaptureWriter&)>>> refusals{
        {"a record before the header", [](CaptureWriter& w) { return w.writeRecord(0, "x"); }},
        {"bad header: source",
         [](CaptureWriter& w) {
             // A source is checked when the header is written, by the same HOST:PORT rule that the
             // scan applies.
             return w.writeHeader({"no port", 0});
         }},
        {"the header is written already",
         [&](CaptureWriter& w) { return w.writeHeader(good) && w.writeHeader(good); }},
        {"a line feed inside a line",
         [&](CaptureWriter& w) { return w.writeHeader(good) && w.writeRecord(0, "a\nb"); }},
        {"over the limit",
         [&](CaptureWriter& w) { return w.writeHeader(good) && w.writeRecord(0, megabyte + 'x'); }},
        {"offset 4 out of order",
         [&](CaptureWriter& w) {
             // Equal offsets would pass; 4 after 5 is the smallest step backwards.
             return w.writeHeader(good) && w.writeRecord(5, "a") && w.writeRecord(4, "b");
         }},
        {"offset -1 out of order",
         [&](CaptureWriter& w) { return w.writeHeader(good) && w.writeRecord(-1, "a"); }},
    };
    const QString path = write("the old file\n");
    for (const auto& [says, attempt] : refusals) {
        // A new writer for every attempt, because one refusal ends a writer's use. The path can be
        // shared, since no attempt gets as far as changing the target.
        CaptureWriter writer(path);
        QVERIFY(writer.open());
        QVERIFY2(!attempt(writer), says);
        QVERIFY2(writer.error().startsWith(path + ": ") && writer.error().contains(says),
                 qPrintable(writer.error()));
        // Nothing after a refusal: the file would lack what was refused.
        QVERIFY(!writer.writeRecord(9, "x"));
        // A commit after a refusal must fail and leave the old file, or a capture with a gap would
        // take its place.
        QVERIFY(!writer.commit());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("the old file\n"));
    }
}

// Until commit() the target keeps its old bytes, and a writer that never commits leaves neither
// a new target nor a temporary file behind.
void TestCaptureFile::targetAppearsWholeOrNotAtAll() {
    const QString path = write("the old file\n");
    // Opens the file anew on each call and so sees what is under the name at that moment; a
    // missing target gives "(none)", which equals none of the expected contents.
    const auto contents = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    };
    {
        // The block ends this writer's life without a commit, so the checks after it see what its
        // destructor leaves behind.
        CaptureWriter writer(path);
        QVERIFY(writer.open());
        QVERIFY(writer.writeHeader({"h:1", 0}));
        // Each record takes 43 bytes of text, a TAB, a line feed and up to 5 digits, which adds up
        // to nearly 5 MB.
        for (int i = 0; i < 100000; ++i) // more than is held in memory: it reaches the disk
            QVERIFY(writer.writeRecord(i, "a line of the capture that is being written"));
        // Flushing is not committing: the bytes leave memory, yet the target must still show the
        // old file.
        QVERIFY(writer.flush());
        QCOMPARE(contents(), QByteArray("the old file\n"));
    }
    QCOMPARE(contents(), QByteArray("the old file\n"));
    // A temporary file left beside the target would appear as a second name.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{"capture.txt"});

    CaptureWriter writer(path);
    QVERIFY(writer.open());
    QVERIFY(writer.writeHeader({"h:1", 0}));
    QVERIFY(writer.writeRecord(0, "new"));
    QVERIFY(writer.commit());
    QCOMPARE(contents(),
             QByteArray("#capture v1 source=h:1 start=1970-01-01T00:00:00.000Z\n0\tnew\n"));
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList{"capture.txt"});

    // A folder that is missing is reported by open() already, before anything has been written.
    CaptureWriter nowhere(dir->filePath(QStringLiteral("no such folder/x.cap")));
    QVERIFY(!nowhere.open());
    QVERIFY2(nowhere.error().contains("x.cap: cannot create it"), qPrintable(nowhere.error()));
}

void TestCaptureFile::seeksByRecordAndByOffset_data() {
    QTest::addColumn<bool>("offsets");
    QTest::newRow("capture") << true;
    QTest::newRow("plain list") << false;
}

// Far more records than one index step, offsets that repeat, also across a step's border: the
// reader starts at the record asked for, or at the first whose offset is the one asked for or
// more.
void TestCaptureFile::seeksByRecordAndByOffset() {
    QFETCH(bool, offsets);
    // Three full steps and 100 records more, so the index needs four entries: at record 0 and at
    // one, two and three steps.
    constexpr qint64 count = 3 * CaptureFile::indexStep + 100;
    std::vector<qint64> offsetOf(count);
    // With the comment line, record n of the capture is on line n + 3, so mixing up records and
    // lines would be noticed.
    QByteArray bytes = offsets ? header + "# one comment line\n" : QByteArray();
    for (qint64 i = 0; i < count; ++i) {
        // Groups of three equal offsets, and one long run across the first border.
        const bool run = i >= 4000 && i < 4200;
        // Records 0 to 2 get 1000, 3 to 5 get 1010 and so on. In the run, 4000 / 3 = 1333 gives
        // 14330 for all of 4000 to 4199; record 3999 has that value too, since 3999 / 3 is also
        // 1333, and record 4200 goes on with 15000. The offsets therefore never fall, which both
        // the scan and lower_bound() below need.
        offsetOf[i] = offsets ? 1000 + (run ? 4000 / 3 : i / 3) * 10 : 0;
        if (offsets)
            bytes += QByteArray::number(offsetOf[i]) + '\t';
        bytes += "record " + QByteArray::number(i) + '\n';
    }
    const CaptureFile capture = CaptureFile::scan(write(bytes));
    QVERIFY2(capture.isValid(), qPrintable(capture.error()));
    QCOMPARE(capture.index().size(), 4);

    CaptureReader reader(capture);
    CaptureReader::Record record;
    // The order of the && terms matters: nextRecord() must be n before the read and n + 1 after
    // it. For n at or past the count, the reader must report End instead of a record.
    const auto expectRecord = [&](qint64 n) {
        if (n >= count)
            return reader.next(record) == CaptureReader::Status::End;
        return reader.nextRecord() == n && reader.next(record) == CaptureReader::Status::Record &&
               record.line == "record " + QByteArray::number(n) && record.offsetUs == offsetOf[n] &&
               reader.nextRecord() == n + 1;
    };
    const qint64 step = CaptureFile::indexStep;
    // Both sides of an index entry and the entry itself, the last record, and two numbers past the
    // end, which are allowed and lead to End.
    for (const qint64 n : {qint64(0), qint64(1), step - 1, step, step + 1, 2 * step + 7, count - 1,
                           count, count + 5}) {
        reader.seekToRecord(n);
        QVERIFY2(expectRecord(n), qPrintable(QStringLiteral("record %1").arg(n)));
    }
    // In a plain list every offset is 0, so there is nothing to tell records apart by.
    if (!offsets)
        return;
    // The expected record, found without the index: the first in the sorted list whose offset is
    // not smaller. If there is none the result is the count, for which expectRecord() wants End.
    const auto firstAtOrAfter = [&](qint64 us) {
        return qint64(std::lower_bound(offsetOf.begin(), offsetOf.end(), us) - offsetOf.begin());
    };
    // 0 lies before the first offset and gives record 0; 1001 falls between two groups and gives
    // record 3, the first with 1010; 14330 gives record 3999, the start of its run, and 14331
    // gives 4200. The first of these seeks also has to bring the reader back from the end, where
    // the loop above left it.
    for (const qint64 us :
         {qint64(0), qint64(1000), qint64(1001), qint64(1010), offsetOf[4000], offsetOf[4000] + 1,
          offsetOf[4100], offsetOf[step] - 1, offsetOf[count - 1], offsetOf[count - 1] + 1}) {
        reader.seekToOffset(us);
        QVERIFY2(expectRecord(firstAtOrAfter(us)), qPrintable(QStringLiteral("offset %1").arg(us)));
    }
}

void TestCaptureFile::fileChangedWhileRead_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("says"); // after "FILE"; LINE, RECORDS: what the reader found
    QTest::newRow("cut in the middle of a line") << "cut"
                                                 << ":LINE: ends in the middle of a line";
    // Every line that remains is whole, so only the count from the scan shows that records are
    // missing.
    QTest::newRow("cut after a line") << "cut at a line end"
                                      << ": ends after RECORDS of its 20000";
    // The file keeps its size here, so the change shows only in the bytes themselves.
    QTest::newRow("rewritten with other bytes") << "rewrite"
                                                << ":LINE: no TAB in \"zzzzzz\"";
    QTest::newRow("removed") << "remove"
                             << ": cannot open it";
}

// A reader in the middle of a file that another program cuts short or rewrites ends early and
// says what it found, with no crash; the scan's figures stay as they were.
void TestCaptureFile::fileChangedWhileRead() {
    QFETCH(QString, change);
    QFETCH(QString, says);
    QByteArray bytes = header;
    constexpr int count = 20000; // most of a megabyte: many chunks of the reader
    for (int i = 0; i < count; ++i)
        bytes += QByteArray::number(i) + "\ta line of some length to fill the file\n";
    const QString path = write(bytes);
    const CaptureFile capture = CaptureFile::scan(path);
    QVERIFY(capture.isValid());
    CaptureReader::Record record;
    // Removed before the reader is made: on Unix a file that is already open stays readable after
    // its name is gone.
    if (change == "remove") {
        QVERIFY(QFile::remove(path));
        CaptureReader late(capture);
        QCOMPARE(late.next(record), CaptureReader::Status::EndedEarly);
        QVERIFY2(late.problem().startsWith(path + says), qPrintable(late.problem()));
        return;
    }

    CaptureReader reader(capture);
    // These records take about 4 kB, while the change below comes near the middle of some 889 kB,
    // far beyond what has been read so far.
    for (int i = 0; i < 100; ++i)
        QCOMPARE(reader.next(record), CaptureReader::Status::Record);

    QFile file(path);
    // For the bytes "aa\nbbb\n", size 7, half is 3 and the byte before it is a line feed, so half
    // becomes 4, inside "bbb". Then lineEnd is 7, just past that line's feed, and cutLine is 2:
    // one line feed before half, plus one as lines count from 1.
    qsizetype half = bytes.size() / 2;
    if (bytes[half - 1] == '\n')
        ++half; // in the middle of a line
    const qsizetype lineEnd = bytes.indexOf('\n', half) + 1;
    const qint64 cutLine = bytes.first(half).count('\n') + 1;
    if (change == "cut") {
        QVERIFY(file.resize(half));
    } else if (change == "cut at a line end") {
        QVERIFY(file.resize(lineEnd));
    } else {
        // WriteOnly would empty the file; ReadWrite keeps it and replaces only the seven bytes at
        // lineEnd.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(lineEnd));
        QCOMPARE(file.write("zzzzzz\n"), 7);
        // Brings the bytes out of QFile's buffer before the reader goes on.
        file.close();
    }
    const auto [read, status] = readAll(reader);
    QCOMPARE(status, CaptureReader::Status::EndedEarly);
    QVERIFY(read.size() < size_t(count - 100));
    QString expected = path + says;
    // The rewrite begins at lineEnd, where the line after the cut one starts, hence one more.
    expected.replace("LINE", QString::number(change == "rewrite" ? cutLine + 1 : cutLine));
    // readAll() returned only what came after the 100 records read above, but the message counts
    // all of them.
    expected.replace("RECORDS", QString::number(read.size() + 100));
    QVERIFY2(reader.problem().startsWith(expected),
             qPrintable(reader.problem() + " / " + expected));
    QVERIFY(reader.problem().endsWith("the file has changed since it was checked"));
    QCOMPARE(reader.next(record), CaptureReader::Status::EndedEarly); // it stays so
}

void TestCaptureFile::hostPorts_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("name") << QByteArray("gps.local:10110") << "gps.local" << 10110
                          << QByteArray("gps.local:10110");
    QTest::newRow("IPv4, leading zeros")
        << QByteArray("127.0.0.1:04242") << "127.0.0.1" << 4242 << QByteArray("127.0.0.1:4242");
    QTest::newRow("IPv6") << QByteArray("[::1]:4242") << "::1" << 4242 << QByteArray("[::1]:4242");
    QTest::newRow("IPv6 with zone")
        << QByteArray("[fe80::1%eth0]:1") << "fe80::1%eth0" << 1 << QByteArray("[fe80::1%eth0]:1");
    // Port 0 and 65536 lie just outside the valid range, an IPv6 address needs its brackets and a
    // name must not have them, and "+1" is refused although a common number conversion would take
    // it. The text serves as the row's name as well.
    for (const char* bad : {"host", "host:", ":4242", "host:0", "host:65536", "host:-1", "::1:4242",
                            "[::1]", "[::1]4242:", "[host]:1", "[]:1", "a b:1", "a/b:1", "h:+1"})
        QTest::newRow(bad) << QByteArray(bad) << QString() << 0 << QByteArray();
}

void TestCaptureFile::hostPorts() {
    QFETCH(QByteArray, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QByteArray, written);
    const std::optional<HostPort> parsed = HostPort::parse(text);
    // An empty host in the table stands for a text that must be refused, and such a row ends at
    // the return below.
    QCOMPARE(parsed.has_value(), !host.isEmpty());
    if (!parsed)
        return;
    QCOMPARE(parsed->host(), host);
    QCOMPARE(parsed->port(), port);
    QCOMPARE(parsed->text(), written);
}

// Supplies main() with a QCoreApplication, so no display is needed. The .moc file is included
// after it because the class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestCaptureFile)
#include "tst_capturefile.moc"

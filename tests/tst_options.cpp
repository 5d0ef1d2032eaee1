/*
 * Checks how arguments and ORVIX_ variables become settings, first by calling
 * ProgramOptions::parse() and NearestName in this process, then by starting the program itself
 * through ServerProcess. A _data() function fills a table, and Qt Test runs the function of the
 * same name once for each row, which fetches the columns by name. Rows for refused input carry the
 * error text to look for, and the test stops once that refusal is checked; the other rows go on to
 * compare settings. The in-process tests pin values and wording, while the process tests pin exit
 * status, both output streams and refusal before listening. The tests share only a temporary
 * directory of replay files, which has to be filled before a row that names one is run.
 */
#include "ControlClient.h"
#include "NearestName.h"
#include "ProgramOptions.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

// QTest::addColumn() and QFETCH carry values through Qt's meta-type system, which this makes the
// enum known to. The macro belongs at global scope, so it stands outside the class and spells out
// the qualified name.
Q_DECLARE_METATYPE(ProgramOptions::Outcome)

class TestOptions : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order declared here, with initTestCase() ahead of the
    // rest. A slot whose name ends in _data is not a test of its own but fills the table for the
    // slot without that ending, so a renamed test needs its partner renamed too, or it runs
    // without its rows.
    void initTestCase();
    void parse_data();
    void parse();
    void faultsAreKeptInTheirOrder();
    void unknownOptions_data();
    void unknownOptions();
    void nearestName_data();
    void nearestName();
    void addresses_data();
    void addresses();
    void environment_data();
    void environment();
    void probe_data();
    void probe();
    void streamOptions_data();
    void streamOptions();
    void recordOptions_data();
    void recordOptions();
    void replayOptions_data();
    void replayOptions();
    void badValuesEndTheProgram_data();
    void badValuesEndTheProgram();
    void helpAndVersion_data();
    void helpAndVersion();
    void runsWith_data();
    void runsWith();
    void takenPortsAreNamed_data();
    void takenPortsAreNamed();
    void environmentReachesTheProgram();

private:
    // Files for --replay: "capture", "plain", "bad" (line 7 goes back in time).
    QString file(const char* name) const { return files.filePath(QString::fromLatin1(name)); }
    // Created with the test object and removed with its contents when that object is destroyed, so
    // paths from file() hold for the whole run. Creation can fail without a sign, which is why
    // initTestCase() asks isValid() first.
    QTemporaryDir files;
};

// Writes the replay files once for the whole run. The _data() functions put only their paths into
// rows; the files are read when parse() or the started program meets --replay or ORVIX_REPLAY. If
// a check fails here, Qt Test runs none of the tests, so they never report errors that come from a
// missing file.
void TestOptions::initTestCase() {
    QVERIFY(files.isValid());
    // The line that makes a file a capture. "plain" is written without it and is therefore taken
    // as a plain list, whose lines have no times.
    const QByteArray header = "#capture v1 source=127.0.0.1:4242 start=2026-12-16T22:37:11.123Z\n";
    for (const auto& [name, bytes] : std::initializer_list<std::pair<const char*, QByteArray>>{
             {"capture", header + "0\ta\n1000\tb\n1000\tc\n"},
             {"plain", "a\nb\n"},
             {"bad", header + "# a comment\n0\ta\n1\tb\n2\tc\n3\td\n2\te\n4\tf\n"}}) {
        // Destroyed at the end of each turn, which flushes and closes the file, so its contents
        // are on disk before a test or a started program reads it.
        QFile out(file(name));
        // Opened without QIODevice::Text, so line ends stay a single \n on every platform.
        // Comparing the count catches a short write as well as a failed one.
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    }
}

using Outcome = ProgramOptions::Outcome;

// Each accepted row states all the settings, also those its arguments leave alone, so an option
// that disturbs another one's value shows up.
void TestOptions::parse_data() {
    QTest::addColumn<QStringList>("args"); // after the program's name
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("paused");
    // A number of its own for "none", because 0 is a valid control port: it asks the system to
    // choose one.
    QTest::addColumn<int>("controlPort"); // -1: none
    QTest::addColumn<QStringList>("ignored");
    QTest::addColumn<QStringList>("errorNames"); // what the error must mention

    const QStringList none;
    // Fixes the defaults the other rows build on: port 4242, interval 100, not paused, no control
    // port.
    QTest::newRow("none") << none << Outcome::Run << 4242 << 100 << false << -1 << none << none;
    QTest::newRow("all") << QStringList{"--port",   "5000",           "--interval", "20",
                                        "--paused", "--control-port", "6000"}
                         << Outcome::Run << 5000 << 20 << true << 6000 << none << none;
    // Control port 4242 is fine here although it is the default port: the two are compared by the
    // port in force, which --port has set to 0.
    QTest::newRow("free port, any control port")
        << QStringList{"--port", "0", "--control-port", "4242"} << Outcome::Run << 0 << 100 << false
        << 4242 << none << none;
    QTest::newRow("free port, = form") << QStringList{"--port=0", "--interval=1"} << Outcome::Run
                                       << 0 << 1 << false << -1 << none << none;
    // The option given as 0 must come out as 0 and not as absent; parse() tells the two apart
    // through the optional.
    QTest::newRow("free control port") << QStringList{"--control-port", "0"} << Outcome::Run << 4242
                                       << 100 << false << 0 << none << none;
    // A long name behind one dash is read as that name, not as a run of one-letter options. 65535
    // and 20000 are the highest values their options take; one more of either is refused further
    // down.
    QTest::newRow("single dash, edges")
        << QStringList{"-port", "65535", "-interval", "20000", "-control-port", "1"} << Outcome::Run
        << 65535 << 20000 << false << 1 << none << none;
    // Read as decimal 50. A conversion that guesses the base from a leading 0 would take it as
    // octal and give 40.
    QTest::newRow("leading zeros") << QStringList{"--interval", "0050"} << Outcome::Run << 4242
                                   << 50 << false << -1 << none << none;
    // The value counts, not the number of digits: a limit on the length of the text would refuse
    // these, though they mean 8080 and 50.
    QTest::newRow("many leading zeros")
        << QStringList{"--port", "00000000000000008080", "--interval", "00000000000000000050"}
        << Outcome::Run << 8080 << 50 << false << -1 << none << none;
    QTest::newRow("the last one counts") << QStringList{"--port", "1", "--port", "2"}
                                         << Outcome::Run << 2 << 100 << false << -1 << none << none;
    // An unknown name behind one dash is set aside, not refused as --seeed is. Nothing tells the
    // parser whether -rate takes a value, so the 5 after it is just another unknown word, and the
    // list keeps the order of the command line.
    QTest::newRow("unknown option and words")
        << QStringList{"-rate", "5", "--port", "0", "extra"} << Outcome::Run << 0 << 100 << false
        << -1 << QStringList{"-rate", "5", "extra"} << none;
    // Unknown arguments are kept exactly as typed: -rate=5 is not cut at the equals sign and -xyz
    // is not split into letters.
    QTest::newRow("unknown single-dash options, all forms")
        << QStringList{"-rate=5", "-x", "-xyz", "--paused"} << Outcome::Run << 4242 << 100 << true
        << -1 << QStringList{"-rate=5", "-x", "-xyz"} << none;
    // Behind -- everything is a plain word: --paused leaves the server running, "x" is not a bad
    // port, and --seeed does not end the program.
    QTest::newRow("after --, no options")
        << QStringList{"--", "--paused", "--port", "x", "--seeed"} << Outcome::Run << 4242 << 100
        << false << -1 << QStringList{"--paused", "--port", "x", "--seeed"} << none;
    // As a script written for the window program passes them; set aside with their values.
    QTest::newRow("the toolkit's options")
        << QStringList{"--platform",     "offscreen",     "-platform", "minimal", "--reverse",
                       "--style=fusion", "-qwindowtitle", "x",         "--port",  "0"}
        << Outcome::Run << 0 << 100 << false << -1
        << QStringList{"--platform", "offscreen",      "-platform",     "minimal",
                       "--reverse",  "--style=fusion", "-qwindowtitle", "x"}
        << none;

    // Builds a refused row. The settings columns get the defaults only to fill the row, since
    // parse() returns before it reads them, but the ignored list is still compared. A refused
    // command line that also has unknown arguments therefore needs a row written out by hand.
    const auto bad = [&](const char* name, const QStringList& args, const QStringList& names) {
        QTest::newRow(name) << args << Outcome::Error << 4242 << 100 << false << -1 << none
                            << names;
    };
    // An error about a value has to contain both the option's name and the range it accepts, so
    // each list holds the two.
    const QStringList portRange{"--port", "0 to 65535"};
    const QStringList intervalRange{"--interval", "1 to 20000"};
    const QStringList controlRange{"--control-port", "0 to 65535"};
    bad("port too big", {"--port", "70000"}, portRange);
    bad("port 65536", {"--port", "65536"}, portRange);
    bad("port negative", {"--port", "-1"}, portRange);
    bad("port not a number", {"--port", "abc"}, portRange);
    bad("port empty", {"--port="}, portRange);
    bad("port with blanks", {"--port", " 80"}, portRange);
    // More than a 64-bit integer can hold, so an overflowing conversion has to end in the same
    // range error and not in a wrapped number.
    bad("port huge", {"--port", "99999999999999999999"}, portRange);
    bad("interval 0", {"--interval", "0"}, intervalRange);
    bad("interval 20001", {"--interval", "20001"}, intervalRange);
    bad("interval not a number", {"--interval", "abc"}, intervalRange);
    bad("interval fraction", {"--interval", "1.5"}, intervalRange);
    bad("interval signed", {"--interval", "+5"}, intervalRange);
    bad("control port too big", {"--control-port", "65536"}, controlRange);
    // No argument follows at all, unlike --port= above, whose value is there but empty. Only the
    // name is asked of the message here.
    bad("value missing", {"--port"}, {"--port"});
    bad("value where none goes", {"--paused=yes"}, {"--paused"});
    bad("fault of no kind", {"--fault", "explode"}, {"--fault \"explode\"", "unknown fault kind"});
    // The first fault is good and the second is not: the error must quote the one at fault, not
    // the option's first value.
    bad("fault out of range", {"--fault", "drop", "--fault", "slice 0"},
        {"--fault \"slice 0\"", "1 to 65536"});
    // A fault tied to a port number is refused on the command line, and the error has to mention
    // next N, a form that is accepted, as in "cut after=10 on next 1".
    bad("fault at a port", {"--fault", "drop on 40112"}, {"--fault", "next N"});
    // Both would bind the same port: the second bind would fail after the first succeeded.
    const QStringList bothPorts{"--port", "--control-port"};
    bad("control port is the port", {"--port", "5000", "--control-port", "5000"}, bothPorts);
    // The clash counts even when the port was never typed: 4242 is the default that --control-port
    // runs into.
    bad("control port is the default port", {"--control-port", "4242"}, bothPorts);
    // The list of unknown arguments is filled even when parsing ends in an error. It also shows
    // that -rate does not swallow the --interval behind it, as the 0 is still judged as an
    // interval.
    QTest::newRow("bad value beside unknown")
        << QStringList{"-rate", "--interval", "0"} << Outcome::Error << 4242 << 100 << false << -1
        << QStringList{"-rate"} << intervalRange;

    // These outcomes go through the full comparison like Run does, so the settings have to stay at
    // their defaults.
    for (const char* help : {"--help", "-h", "-help"})
        QTest::newRow(help) << QStringList{help} << Outcome::Help << 4242 << 100 << false << -1
                            << none << none;
    QTest::newRow("--help-all") << QStringList{"--help-all"} << Outcome::HelpAll << 4242 << 100
                                << false << -1 << none << none;
    for (const char* version : {"--version", "-v"})
        QTest::newRow(version) << QStringList{version} << Outcome::Version << 4242 << 100 << false
                               << -1 << none << none;
}

// Compares one row. The ignored list is checked before the branch on errors because rows of both
// kinds state it; the other settings are checked for accepted rows alone.
void TestOptions::parse() {
    QFETCH(QStringList, args);
    QFETCH(Outcome, outcome);
    QFETCH(int, port);
    QFETCH(int, interval);
    QFETCH(bool, paused);
    QFETCH(int, controlPort);
    QFETCH(QStringList, ignored);
    QFETCH(QStringList, errorNames);

    ProgramOptions options;
    // The program's name is put in front because parse() takes the list as main() gets it, with
    // the first entry not an argument.
    QCOMPARE(options.parse(QStringList{"orvix-test-server"} + args), outcome);
    QCOMPARE(options.ignored(), ignored);
    if (outcome == Outcome::Error) {
        // One line, never several, since the program's refusal is expected as exactly one line on
        // standard error.
        QVERIFY(!options.error().isEmpty() && !options.error().contains(u'\n'));
        for (const QString& name : errorNames)
            QVERIFY2(options.error().contains(name), qPrintable(options.error()));
        return;
    }
    QCOMPARE(options.port(), port);
    QCOMPARE(options.interval(), interval);
    QCOMPARE(options.paused(), paused);
    // The test for a negative number comes first: converted to quint16, the -1 that stands for
    // none would turn into port 65535.
    QCOMPARE(options.controlPort(),
             controlPort < 0 ? std::nullopt : std::optional<quint16>(quint16(controlPort)));
}

// Repeating --fault adds to a list, unlike --port, where the last one replaces those before it.
void TestOptions::faultsAreKeptInTheirOrder() {
    ProgramOptions options;
    // text() gives a fault back in a settled form, not as typed: the two blanks in "drop  p=0.1"
    // become one, and the target left out is written as "on all". The first fault names its own
    // target and comes back unchanged.
    QCOMPARE(options.parse({"orvix-test-server", "--fault", "cut after=10 on next 1", "--fault",
                            "drop  p=0.1"}),
             Outcome::Run);
    QCOMPARE(options.faults().size(), size_t(2));
    QCOMPARE(options.faults()[0].text(), QByteArray("cut after=10 on next 1"));
    QCOMPARE(options.faults()[1].text(), QByteArray("drop p=0.1 on all"));
    QVERIFY(ProgramOptions().parse({"orvix-test-server"}) == Outcome::Run);
}

// The suggestion follows from these rows: names up to two edits away are considered, only the
// nearest are offered, and those equally near are all named. --seeed is one edit from both seed
// (drop an e) and speed (replace an e by p).
void TestOptions::unknownOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says"); // the whole error
    const QString listed = QStringLiteral("; --help lists the options");
    QTest::newRow("one letter more")
        << QStringList{"--seeed", "7"} << "unknown option --seeed; did you mean --seed or --speed?";
    // The good --port=0 before it does not matter, and the message names the option without its
    // "=5".
    QTest::newRow("one letter less, = form")
        << QStringList{"--port=0", "--intrval=5"}
        << "unknown option --intrval; did you mean --interval?";
    QTest::newRow("two letters swapped")
        << QStringList{"--pasued"} << "unknown option --pasued; did you mean --paused?";
    QTest::newRow("two edits") << QStringList{"--contol-prt", "5"}
                               << "unknown option --contol-prt; did you mean --control-port?";
    // Case is ignored when looking for a near name. Compared letter by letter, SEED would be four
    // edits from seed and get no suggestion.
    QTest::newRow("capitals") << QStringList{"--SEED", "7"}
                              << "unknown option --SEED; did you mean --seed?";
    // The toolkit's own option names are among the candidates, since the program accepts those as
    // well.
    QTest::newRow("the toolkit's, mistyped")
        << QStringList{"--platfrom", "offscreen"}
        << "unknown option --platfrom; did you mean --platform?";
    // With no name within two edits, the message points to --help in place of a guess.
    QTest::newRow("three edits away")
        << QStringList{"--frobnicate"} << "unknown option --frobnicate" + listed;
    // As near to --port as to --out: both named.
    QTest::newRow("two as near") << QStringList{"--ort", "5"}
                                 << "unknown option --ort; did you mean --port or --out?";
    QTest::newRow("after a good one")
        << QStringList{"--paused", "--bogus=1"} << "unknown option --bogus" + listed;
    // The next argument of an option that takes a value is its value, whatever it looks like.
    QTest::newRow("a value, not an option")
        << QStringList{"--walks", "--own"} << "--walks takes shared or own, not \"--own\"";
}

// A long option nobody knows ends the program, naming it and what was most likely meant.
void TestOptions::unknownOptions() {
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    ProgramOptions options;
    QCOMPARE(options.parse(QStringList{"orvix-test-server"} + args), Outcome::Error);
    // The whole text is compared, so the order in which equally near names are listed is fixed
    // too.
    QCOMPARE(options.error(), says);
}

// The distance column is measured to the first candidate alone, while the nearest column is chosen
// from the whole list; the two can therefore speak of different names, as in the row for "ort".
void TestOptions::nearestName_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<int>("distance"); // to the first candidate
    QTest::addColumn<QStringList>("nearest");
    const QStringList options{"seed", "port", "out", "paused", "control-port"};
    QTest::newRow("equal") << "seed" << options << 0 << QStringList{"seed"};
    QTest::newRow("inserted") << "seeed" << options << 1 << QStringList{"seed"};
    QTest::newRow("deleted") << "sed" << options << 1 << QStringList{"seed"};
    QTest::newRow("replaced") << "seex" << options << 1 << QStringList{"seed"};
    // Two neighbouring letters changing places count as one edit. Without that rule "esed" would
    // be two edits from "seed".
    QTest::newRow("swapped") << "esed" << options << 1 << QStringList{"seed"};
    QTest::newRow("two edits") << "sxxd" << options << 2 << QStringList{"seed"};
    // Three replaced letters are past the limit of two, so nothing is offered, while "sxxd" in the
    // row before is just within it.
    QTest::newRow("three edits") << "sxxx" << options << 3 << QStringList{};
    // The distance from nothing is the length of the name: 4 for seed and 3 for out, the shortest
    // here, which is still too far to suggest.
    QTest::newRow("empty") << "" << options << 4 << QStringList{};
    // "port" is one insertion away and "out" one replacement, so both are given, in the order of
    // the candidates. The 4 is the distance to seed, with which "ort" has no letter in common.
    QTest::newRow("a tie") << "ort" << options << 4 << QStringList{"port", "out"};
    // "port" is one edit away and "out" two (drop the p, insert a u). Both are within the limit,
    // but a farther name is left out once a nearer one exists.
    QTest::newRow("the nearer of two close ones") << "pot" << options << 4 << QStringList{"port"};
    // Two replacements and one added letter make 3: the distance is exact beyond the limit, yet
    // nothing is suggested.
    QTest::newRow("classic") << "kitten" << QStringList{"sitting"} << 3 << QStringList{};
}

void TestOptions::nearestName() {
    QFETCH(QString, typed);
    QFETCH(QStringList, candidates);
    QFETCH(int, distance);
    QFETCH(QStringList, nearest);
    QCOMPARE(NearestName::distance(typed, candidates.first()), distance);
    // The distance has to be the same both ways, so inserting and deleting a letter must cost the
    // same.
    QCOMPARE(NearestName::distance(candidates.first(), typed), distance);
    QCOMPARE(NearestName::among(typed, candidates), nearest);
}

// Covers the two address options together, because they share one syntax and --control-listen has
// a condition of its own.
void TestOptions::addresses_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("listen");  // as the address reads; empty: every address
    QTest::addColumn<QString>("control"); // the same for --control-listen
    QTest::addColumn<QString>("says");    // the error; empty: accepted
    const auto good = [](const char* name, const QStringList& args, const char* listen,
                         const char* control) {
        QTest::newRow(name) << args << QString::fromLatin1(listen) << QString::fromLatin1(control)
                            << QString();
    };
    const auto bad = [](const char* name, const QStringList& args, const char* says) {
        QTest::newRow(name) << args << QString() << QString() << QString::fromLatin1(says);
    };
    good("neither", {}, "", "");
    good("IPv4 loopback", {"--listen", "127.0.0.1"}, "127.0.0.1", "");
    good("every IPv4 address", {"--listen=0.0.0.0"}, "0.0.0.0", "");
    good("IPv6 loopback", {"--listen", "::1"}, "::1", "");
    // Brackets are accepted around an IPv6 address and are not part of the result, so "[::1]" and
    // "::1" give the same setting. Around an IPv4 address they are refused, as a row below shows.
    good("in brackets", {"--listen", "[::1]"}, "::1", "");
    good("every IPv6 address", {"--listen", "::"}, "::", "");
    good("control channel beyond the loopback",
         {"--control-port", "0", "--control-listen", "0.0.0.0"}, "", "0.0.0.0");
    good("both", {"--listen", "10.1.2.3", "--control-port", "9", "--control-listen", "::1"},
         "10.1.2.3", "::1");
    // Only the start of the message, which addresses() compares with startsWith(), so the rest of
    // the sentence may change without touching these rows.
    const char* takes = "--listen takes an IPv4 address of four numbers";
    bad("a word", {"--listen", "nonsense"}, takes);
    bad("a name", {"--listen", "localhost"}, takes);
    bad("one number", {"--listen", "1"}, takes);
    bad("octal", {"--listen", "010.0.0.1"}, takes);
    bad("out of range", {"--listen", "256.0.0.1"}, takes);
    bad("five numbers", {"--listen", "1.2.3.4.5"}, takes);
    bad("IPv4 in brackets", {"--listen", "[127.0.0.1]"}, takes);
    bad("blank before", {"--listen", " 127.0.0.1"}, takes);
    bad("empty", {"--listen="}, takes);
    bad("IPv6 malformed", {"--listen", "::1::"}, takes);
    bad("control channel, malformed", {"--control-port", "0", "--control-listen", "all"},
        "--control-listen takes an IPv4 address");
    // A well-formed address is still refused when there is no control channel for it to apply to.
    bad("control channel without its port", {"--control-listen", "0.0.0.0"},
        "--control-listen needs --control-port");
}

void TestOptions::addresses() {
    QFETCH(QStringList, args);
    QFETCH(QString, listen);
    QFETCH(QString, control);
    QFETCH(QString, says);
    ProgramOptions options;
    const Outcome outcome = options.parse(QStringList{"orvix-test-server"} + args);
    if (!says.isEmpty()) {
        QCOMPARE(outcome, Outcome::Error);
        QVERIFY2(options.error().startsWith(says), qPrintable(options.error()));
        return;
    }
    QCOMPARE(outcome, Outcome::Run);
    // Turns an address that was not given into an empty string, to match the empty column. An
    // address that was given is compared in the form Qt prints it.
    const auto text = [](const std::optional<QHostAddress>& address) {
        return address ? address->toString() : QString();
    };
    QCOMPARE(text(options.listenAddress()), listen);
    QCOMPARE(text(options.controlAddress()), control);
}

// Each row sets variables and arguments side by side. An accepted row lists only the settings it
// is about, as environment() checks the keys it finds in "got" and no others.
void TestOptions::environment_data() {
    QTest::addColumn<QStringList>("variables"); // NAME=VALUE
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");    // the error's start; empty: accepted as below
    QTest::addColumn<QStringList>("got"); // what the options came to, as describe() has it

    const auto good = [](const char* name, const QStringList& variables, const QStringList& args,
                         const QStringList& got) {
        QTest::newRow(name) << variables << args << QString() << got;
    };
    const auto bad = [](const char* name, const QStringList& variables, const QStringList& args,
                        const char* says) {
        QTest::newRow(name) << variables << args << QString::fromLatin1(says) << QStringList();
    };
    good("none", {}, {},
         {"port=4242", "interval=100", "paused=0", "control=none", "seed=5489", "walks=shared",
          "clock=real", "listen=", "control-listen=", "faults="});
    // The virtual clock and the control address both need a control port, which ORVIX_CONTROL_PORT
    // supplies here. ORVIX_FAULT holds several faults separated by semicolons, where the command
    // line repeats its option.
    good("every one",
         {"ORVIX_PORT=0", "ORVIX_INTERVAL=20", "ORVIX_PAUSED=1", "ORVIX_CONTROL_PORT=4243",
          "ORVIX_SEED=7", "ORVIX_WALKS=own", "ORVIX_CLOCK=virtual", "ORVIX_LISTEN=127.0.0.1",
          "ORVIX_CONTROL_LISTEN=::1", "ORVIX_FAULT=drop;dup after=3"},
         {},
         {"port=0", "interval=20", "paused=1", "control=4243", "seed=7", "walks=own",
          "clock=virtual", "listen=127.0.0.1", "control-listen=::1",
          "faults=drop on all|dup after=3 on all"});
    // The replay is described by its file name alone, because the directory is a temporary one and
    // differs from run to run.
    good("a replay and the event record",
         {"ORVIX_REPLAY=" + file("capture"), "ORVIX_SPEED=2.5", "ORVIX_LOOP=3",
          "ORVIX_REPLAY_MODE=broadcast", "ORVIX_MAX_GAP=5", "ORVIX_EVENTS=-"},
         {}, {"replay=capture", "speed=2.5", "loop=3", "events=-"});
    // The message blames the variable that was set and not --speed, which the user never typed.
    bad("a replay's option without it", {"ORVIX_SPEED=2"}, {},
        "ORVIX_SPEED goes with --replay only");
    bad("a bad speed", {"ORVIX_REPLAY=" + file("capture"), "ORVIX_SPEED=0"}, {},
        "ORVIX_SPEED takes a decimal more than 0");
    // The command line wins option by option: it replaces the port and the interval, while the
    // seed it does not mention still comes from its variable.
    good("the command line wins", {"ORVIX_INTERVAL=20", "ORVIX_SEED=7", "ORVIX_PORT=5000"},
         {"--interval", "30", "-port=6000"}, {"port=6000", "interval=30", "seed=7"});
    // The list is replaced as a whole. Added together, the three faults would read drop, dup and
    // corrupt.
    good("the command line's faults replace the variable's", {"ORVIX_FAULT=drop;dup"},
         {"--fault", "corrupt"}, {"faults=corrupt on all"});
    // A variable that the command line overrides is not even checked, so "abc" causes no error.
    good("a bad value the command line replaces is not read", {"ORVIX_SEED=abc"}, {"--seed", "8"},
         {"seed=8"});
    // Cut at the semicolons, this gives five parts; the blanks around each are dropped and the two
    // empty ones skipped, which leaves two faults.
    good("faults: blanks and empty parts", {"ORVIX_FAULT= drop ;; cut 5 on next 1;"}, {},
         {"faults=drop on all|cut 5 on next 1"});
    // The words for a flag are taken in either case. The row's name is a temporary string that
    // lasts until the call returns, which is long enough because newRow() keeps a copy.
    for (const char* yes : {"1", "true", "yes", "YES", "True"})
        good(qPrintable(QStringLiteral("flag set by %1").arg(QLatin1String(yes))),
             {QStringLiteral("ORVIX_PAUSED=") + QLatin1String(yes)}, {}, {"paused=1"});
    for (const char* no : {"0", "false", "no", "NO"})
        good(qPrintable(QStringLiteral("flag unset by %1").arg(QLatin1String(no))),
             {QStringLiteral("ORVIX_PAUSED=") + QLatin1String(no)}, {}, {"paused=0"});
    // Set but empty counts as not set: an empty number is no error and an empty flag is not a yes.
    // On the command line --port= is refused.
    good("an empty variable is unset", {"ORVIX_INTERVAL=", "ORVIX_PAUSED="}, {},
         {"interval=100", "paused=0"});
    // With --emit neither the virtual clock nor the control address is refused for want of a
    // control port, although ORVIX_CLOCK=virtual is when it stands alone, in a row further down.
    good("--emit with the stream's",
         {"ORVIX_SEED=7", "ORVIX_CLOCK=virtual", "ORVIX_CONTROL_LISTEN=0.0.0.0"}, {"--emit", "5"},
         {"seed=7", "clock=virtual", "emit=5"});
    // A health check runs in the server's environment; its settings are not the probe's.
    good("--probe reads none", {"ORVIX_CLOCK=virtual", "ORVIX_SEED=abc"}, {"--probe", "4243"},
         {"probe=4243", "seed=5489", "clock=real"});
    good("--record reads none", {"ORVIX_INTERVAL=10", "ORVIX_FAULT=drop"},
         {"--record", "h:1", "--out", "c.cap"}, {"interval=100", "faults="});
    // What runs instead of a server comes from the command line alone, as --help does.
    good("modes are not variables",
         {"ORVIX_EMIT=5", "ORVIX_PROBE=4243", "ORVIX_RECORD=h:1", "ORVIX_HELP=1"}, {},
         {"emit=none", "probe=none"});
    // An unknown variable is passed over in silence, even one spelled like the option --seeed,
    // which on the command line ends the program.
    good("other variables of the prefix", {"ORVIX_TEST_SERVER=/bin/true", "ORVIX_SEEED=7"}, {},
         {"seed=5489"});

    bad("a bad number", {"ORVIX_INTERVAL=0"}, {},
        "ORVIX_INTERVAL takes a whole number of milliseconds from 1 to 20000, not \"0\"");
    bad("a bad flag", {"ORVIX_PAUSED=2"}, {},
        "ORVIX_PAUSED takes 1, true or yes to set it, 0, false or no to leave it unset, not "
        "\"2\"");
    bad("a bad word", {"ORVIX_WALKS=mine"}, {}, "ORVIX_WALKS takes shared or own");
    // Only the faulty part of the list is quoted, so the user sees which of the faults is meant.
    bad("a bad fault among good ones", {"ORVIX_FAULT=drop;explode"}, {},
        "ORVIX_FAULT \"explode\": unknown fault kind");
    bad("a bad address", {"ORVIX_LISTEN=nonsense"}, {}, "ORVIX_LISTEN takes an IPv4 address");
    bad("a virtual clock without control port", {"ORVIX_CLOCK=virtual"}, {},
        "ORVIX_CLOCK=virtual needs --control-port");
    // Each side of the clash is named by where its value came from. The port was set nowhere, so
    // it goes by its option, --port.
    bad("both ports the same", {"ORVIX_CONTROL_PORT=4242"}, {},
        "--port and ORVIX_CONTROL_PORT must name different ports, not both 4242");
    bad("one from each", {"ORVIX_PORT=5000"}, {"--control-port", "5000"},
        "ORVIX_PORT and --control-port must name different ports, not both 5000");
}

// Options from variables: what the command line leaves out, a bad value naming its variable.
void TestOptions::environment() {
    // Parses one row against an environment of its own and then describes the resulting options as
    // text, so that very different settings can be compared in one way.
    QFETCH(QStringList, variables);
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    QFETCH(QStringList, got);
    // Starts empty and is handed to parse() explicitly, so ORVIX_ variables on the machine running
    // the tests cannot change a result.
    QProcessEnvironment environment;
    // Cut at the first equals sign only: a value may contain more of them, and NAME= gives an
    // empty value that is still inserted.
    for (const QString& variable : variables)
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));

    ProgramOptions options;
    const Outcome outcome = options.parse(QStringList{"orvix-test-server"} + args, environment);
    if (!says.isEmpty()) {
        QCOMPARE(outcome, Outcome::Error);
        QVERIFY2(options.error().startsWith(says), qPrintable(options.error()));
        return;
    }
    QVERIFY2(outcome == Outcome::Run, qPrintable(options.error()));
    const auto address = [](const std::optional<QHostAddress>& a) {
        return a ? a->toString() : QString();
    };
    // Null when nothing is replayed, so the entries below that read it give "none" in that case.
    const ReplaySettings* replay = options.streamSettings().replay.get();
    QStringList faults;
    for (const FaultRequest& fault : options.faults())
        faults << QString::fromUtf8(fault.text());
    // Rebuilt for each accepted row under fixed keys. A flag prints as 0 or 1, and an optional
    // that is not set as "none" or, for an address, as nothing.
    const QMap<QString, QString> described{
        {"port", QString::number(options.port())},
        {"interval", QString::number(options.interval())},
        {"paused", QString::number(options.paused())},
        {"control", options.controlPort() ? QString::number(*options.controlPort()) : "none"},
        {"seed", QString::number(options.streamSettings().seed)},
        {"walks", options.streamSettings().ownWalks ? "own" : "shared"},
        {"clock", options.streamSettings().virtualStartMs ? "virtual" : "real"},
        {"listen", address(options.listenAddress())},
        {"control-listen", address(options.controlAddress())},
        {"faults", faults.join(u'|')},
        {"emit", options.emitCount() ? QString::number(*options.emitCount()) : "none"},
        {"probe", options.probePort() ? QString::number(*options.probePort()) : "none"},
        {"events", options.eventsFile().value_or("none")},
        {"replay", replay ? QFileInfo(replay->capture.path()).fileName() : "none"},
        {"speed", replay ? QString::fromLatin1(replay->speed.text()) : "none"},
        {"loop", replay ? QString::number(replay->loops) : "none"},
    };
    for (const QString& expected : got) {
        const QString key = expected.section(u'=', 0, 0);
        // Without this a misspelt key in a row would read as an empty value, and an expectation
        // such as "listen=" could pass without testing anything.
        QVERIFY2(described.contains(key), qPrintable(key));
        // Key and value are compared together, so a failure shows which setting differs.
        QCOMPARE(key + u'=' + described.value(key), expected);
    }
}

void TestOptions::probe_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("probed"); // the port probed; -1: refused, the error naming `says`
    QTest::addColumn<QStringList>("ignored");
    QTest::addColumn<QString>("says");
    const QStringList none;
    // Here -1 means that no probe was asked for: the text to look for is empty, so the row is
    // accepted and probePort() has to be unset.
    QTest::newRow("no probe") << none << -1 << none << QString();
    QTest::newRow("its own port") << QStringList{"--probe", "4243"} << 4243 << none << QString();
    QTest::newRow("single dash, last port")
        << QStringList{"-probe", "00065535"} << 65535 << none << QString();
    // The word behind --probe is taken as its port only when it is not an option, so
    // --control-port keeps its own value and supplies the port to probe.
    QTest::newRow("the control port")
        << QStringList{"--probe", "--control-port", "4243"} << 4243 << none << QString();
    QTest::newRow("the control port, before")
        << QStringList{"--control-port=4243", "--probe"} << 4243 << none << QString();
    QTest::newRow("its own port over the control port")
        << QStringList{"--control-port", "4243", "--probe", "5000"} << 5000 << none << QString();
    // The last port is the one probed, but the earlier 5000 does not vanish: it is listed among
    // the ignored arguments.
    QTest::newRow("the last one counts") << QStringList{"--probe", "5000", "--probe", "5001"}
                                         << 5001 << QStringList{"5000"} << QString();
    // Only the word directly behind --probe is its port; the 4244 after that is ignored like any
    // other word.
    QTest::newRow("other words stay ignored") << QStringList{"extra", "--probe", "4243", "4244"}
                                              << 4243 << QStringList{"extra", "4244"} << QString();
    // The -- ends the options, so 7 is a plain word and not the port of --probe, which falls back
    // on control port 9.
    QTest::newRow("after --, no port") << QStringList{"--control-port", "9", "--probe", "--", "7"}
                                       << 9 << QStringList{"7"} << QString();
    const auto bad = [&](const char* name, const QStringList& args, const char* says) {
        QTest::newRow(name) << args << -1 << none << QString::fromLatin1(says);
    };
    bad("no port at all", {"--probe"}, "--probe needs a port");
    // A control port of 0 names no port that could be connected to, so it counts as none at all,
    // whereas 0 given to --probe itself is a value out of range.
    bad("the control port is chosen by the system", {"--probe", "--control-port", "0"},
        "--probe needs a port");
    bad("port 0", {"--probe", "0"}, "--probe takes a port number from 1 to 65535, not \"0\"");
    bad("port too big", {"--probe", "65536"}, "1 to 65535");
    bad("not a number", {"--probe", "status"}, "not \"status\"");
}

// The port after --probe is its value, not an argument to ignore; without one, the control port.
void TestOptions::probe() {
    QFETCH(QStringList, args);
    QFETCH(int, probed);
    QFETCH(QStringList, ignored);
    QFETCH(QString, says);
    ProgramOptions options;
    const Outcome outcome = options.parse(QStringList{"orvix-test-server"} + args);
    if (!says.isEmpty()) {
        QCOMPARE(outcome, Outcome::Error);
        QVERIFY2(options.error().contains(says), qPrintable(options.error()));
        return;
    }
    QCOMPARE(outcome, Outcome::Run);
    QCOMPARE(options.ignored(), ignored);
    QCOMPARE(options.probePort() ? int(*options.probePort()) : -1, probed);
}

// Covers the settings of the stream itself. Numbers are held as qint64 because the largest seed,
// 4294967295, does not fit an int and -1 has to remain free as a mark.
void TestOptions::streamOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<qint64>("seed"); // -1: refused, with the error naming `says`
    QTest::addColumn<bool>("ownWalks");
    QTest::addColumn<qint64>("virtualStart"); // -1: the real clock
    QTest::addColumn<qint64>("emitted");      // --emit N, -1: none
    QTest::addColumn<QString>("says");

    // Milliseconds since 1970 for 2023-02-25T12:00:00Z, where the virtual clock starts unless told
    // otherwise. MJD 60000.5 is 19413.5 days after 1970-01-01 (MJD 40587), and 19413.5 times
    // 86400000 gives this number.
    const qint64 mjd60000_5 = 1677326400000;
    const auto good = [](const char* name, const QStringList& args, qint64 seed, bool own,
                         qint64 start, qint64 emitted) {
        QTest::newRow(name) << args << seed << own << start << emitted << QString();
    };
    const auto bad = [](const char* name, const QStringList& args, const char* says) {
        QTest::newRow(name) << args << qint64(-1) << false << qint64(-1) << qint64(-1)
                            << QString::fromLatin1(says);
    };
    good("defaults", {}, 5489, false, -1, -1);
    good("all", {"--seed", "7", "--walks", "own", "--clock", "virtual", "--control-port", "0"}, 7,
         true, mjd60000_5, -1);
    good("largest seed, real clock, shared walks",
         {"--seed", "4294967295", "--clock", "real", "--walks", "shared"}, 4294967295, false, -1,
         -1);
    // On the virtual clock each connection has walks of its own unless shared ones are asked for.
    good("virtual at an ISO time", {"--clock=virtual=2023-02-25T12:00:01Z", "--control-port", "9"},
         5489, true, mjd60000_5 + 1000, -1);
    // 60000.75 is a quarter of a day after the default start: 0.25 times 86400000 is 21600000 ms.
    good("virtual at an MJD", {"--clock", "virtual=60000.75", "--control-port", "9"}, 5489, true,
         mjd60000_5 + 21600000, -1);
    good("virtual with shared walks asked for",
         {"--clock", "virtual", "--walks", "shared", "--control-port", "9"}, 5489, false,
         mjd60000_5, -1);
    // The lines are written without a server, so the virtual clock is accepted here with no
    // control port.
    good("emit needs no control port", {"--clock", "virtual", "--emit", "12"}, 5489, true,
         mjd60000_5, 12);
    // One more than 32 bits can hold; it must be refused and not wrap round to seed 0.
    bad("seed too big", {"--seed", "4294967296"},
        "--seed takes a whole number from 0 to 4294967295");
    bad("seed negative", {"--seed", "-1"}, "--seed");
    bad("walks unknown", {"--walks", "mine"}, "--walks takes shared or own");
    bad("clock unknown", {"--clock", "fast"}, "--clock takes real, virtual or virtual=TIME");
    // A time of a form the clock takes, but beyond what it takes, is told so.
    bad("clock beyond its range", {"--clock", "virtual=2200-01-01T00:00:00Z", "--emit", "1"},
        "the time is out of range: the clock goes from MJD 0 (1858-11-17T00:00:00Z) to MJD "
        "99999.99999999 (2132-08-31T23:59:59.999Z)");
    // The eighth decimal of a day is 0.864 ms, so eight decimals already reach the millisecond the
    // clock counts in, as three fraction digits do for an ISO time.
    bad("clock with too fine an MJD", {"--clock", "virtual=60000.123456789", "--emit", "1"},
        "an MJD with at most 8 decimals");
    bad("clock with too fine an ISO time",
        {"--clock", "virtual=2023-02-25T12:00:00.0001Z", "--emit", "1"},
        "ISO 8601 with at most 3 fraction digits");
    bad("clock time without zone",
        {"--clock", "virtual=2023-02-25T12:00:00", "--control-port", "9"}, "ISO 8601 UTC");
    bad("virtual clock without control port", {"--clock", "virtual"},
        "--clock virtual needs --control-port");
    bad("emit 0", {"--emit", "0"}, "--emit takes a number of lines from 1");
}

void TestOptions::streamOptions() {
    QFETCH(QStringList, args);
    QFETCH(qint64, seed);
    QFETCH(bool, ownWalks);
    QFETCH(qint64, virtualStart);
    QFETCH(qint64, emitted);
    QFETCH(QString, says);

    ProgramOptions options;
    const Outcome outcome = options.parse(QStringList{"orvix-test-server"} + args);
    // A negative seed marks a refused row; no accepted row can have one, since the option starts
    // at 0.
    if (seed < 0) {
        QCOMPARE(outcome, Outcome::Error);
        QVERIFY2(options.error().contains(says), qPrintable(options.error()));
        return;
    }
    QCOMPARE(outcome, Outcome::Run);
    QCOMPARE(options.streamSettings().seed, quint32(seed));
    QCOMPARE(options.streamSettings().ownWalks, ownWalks);
    // The optionals are flattened to -1 when unset, matching the columns. Neither a start time in
    // these rows nor a count of lines is ever -1.
    QCOMPARE(options.streamSettings().virtualStartMs.value_or(-1), virtualStart);
    QCOMPARE(options.emitCount().value_or(-1), emitted);
}

void TestOptions::recordOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says"); // the error; empty: accepted as below
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<qint64>("lines");    // -1: not given
    QTest::addColumn<qint64>("duration"); // -1: not given

    const auto good = [](const char* name, const QStringList& args, const char* host, int port,
                         qint64 lines, qint64 duration) {
        QTest::newRow(name) << args << QString() << QString::fromLatin1(host) << port << lines
                            << duration;
    };
    const auto bad = [](const char* name, const QStringList& args, const char* says) {
        QTest::newRow(name) << args << QString::fromLatin1(says) << QString() << 0 << qint64(-1)
                            << qint64(-1);
    };
    good("IPv4", {"--record", "127.0.0.1:4242", "--out", "c.cap"}, "127.0.0.1", 4242, -1, -1);
    // One billion lines is the most --lines takes and one second the least for --duration. The
    // host may be a name, and nothing here needs it to exist, as parsing does not connect.
    good("name, lines, duration",
         {"--record=gps.local:10110", "--out=c.cap", "--lines", "1000000000", "--duration", "1"},
         "gps.local", 10110, 1000000000, 1);
    // 31536000 seconds are 365 days, the longest duration accepted. The brackets only separate the
    // address from the port and are gone from host().
    good("IPv6, largest duration", {"-record", "[::1]:1", "-out", "c.cap", "-duration", "31536000"},
         "::1", 1, -1, 31536000);
    bad("no port", {"--record", "localhost", "--out", "c.cap"},
        "--record takes HOST:PORT (HOST a name, an IPv4 address or an IPv6 address in brackets");
    bad("port 0", {"--record", "localhost:0", "--out", "c.cap"}, "--record takes HOST:PORT");
    // Without brackets the end of the address cannot be told: "::1:4242" is also a complete IPv6
    // address.
    bad("IPv6 without brackets", {"--record", "::1:4242", "--out", "c.cap"},
        "--record takes HOST:PORT");
    bad("no --out", {"--record", "localhost:4242"}, "--record needs --out FILE");
    bad("empty --out", {"--record", "localhost:4242", "--out", ""}, "--out takes the name");
    bad("--out a directory", {"--record", "localhost:4242", "--out", "."},
        "--out names a directory, \".\"");
    bad("lines 0", {"--record", "h:1", "--out", "c", "--lines", "0"},
        "--lines takes a number of lines from 1 to 1000000000, not \"0\"");
    bad("lines too many", {"--record", "h:1", "--out", "c", "--lines", "1000000001"}, "--lines");
    bad("lines not a number", {"--record", "h:1", "--out", "c", "--lines", "ten"}, "--lines");
    bad("duration 0", {"--record", "h:1", "--out", "c", "--duration", "0"},
        "--duration takes a whole number of seconds from 1 to 31536000, not \"0\"");
    bad("duration fraction", {"--record", "h:1", "--out", "c", "--duration", "1.5"}, "--duration");
    // Even port 0 is refused: it counts that the option was given, not which value it has.
    bad("with --port", {"--record", "h:1", "--out", "c", "--port", "0"},
        "--record does not go with --port: a recording neither listens nor streams");
    // The order on the command line makes no difference; --emit comes first here and the message
    // still starts from --record.
    bad("with --emit", {"--emit", "5", "--record", "h:1", "--out", "c"},
        "--record does not go with --emit");
    // Options are named with two dashes in messages, however they were typed.
    bad("with --paused", {"--record", "h:1", "--out", "c", "-paused"},
        "--record does not go with --paused");
    bad("--out alone", {"--out", "c.cap"}, "--out goes with --record only");
    bad("--lines alone", {"--port", "0", "--lines", "5"}, "--lines goes with --record only");
    bad("--duration alone", {"--duration", "5"}, "--duration goes with --record only");
}

void TestOptions::recordOptions() {
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(qint64, lines);
    QFETCH(qint64, duration);

    ProgramOptions options;
    const Outcome outcome = options.parse(QStringList{"orvix-test-server"} + args);
    if (!says.isEmpty()) {
        QCOMPARE(outcome, Outcome::Error);
        QVERIFY2(options.error().startsWith(says), qPrintable(options.error()));
        // A refused command line leaves no recording behind, so a caller cannot start one by
        // mistake.
        QVERIFY(!options.recording());
        return;
    }
    QCOMPARE(outcome, Outcome::Run);
    QVERIFY(options.recording());
    const RecordSettings& recording = *options.recording();
    QCOMPARE(recording.source.host(), host);
    QCOMPARE(recording.source.port(), port);
    QCOMPARE(recording.out, QStringLiteral("c.cap"));
    QCOMPARE(recording.lines.value_or(-1), lines);
    QCOMPARE(recording.durationS.value_or(-1), duration);
    // Without --record nothing is recorded.
    ProgramOptions plain;
    QCOMPARE(plain.parse({"orvix-test-server"}), Outcome::Run);
    QVERIFY(!plain.recording());
}

// The capitals in the rows stand for paths that replayOptions() fills in. The expected replay is
// one string whose first number is the count of records, 3 for the capture and 2 for the plain
// list, which shows that the file has been read.
void TestOptions::replayOptions_data() {
    QTest::addColumn<QStringList>("args"); // FILE, PLAIN and BAD name the test's files
    QTest::addColumn<QString>("says");     // the error's start; empty: accepted as below
    QTest::addColumn<QString>("replayed"); // "RECORDS SPEED LOOPS MODE"; empty: no replay

    const auto good = [](const char* name, const QStringList& args, const char* replayed) {
        QTest::newRow(name) << args << QString() << QString::fromLatin1(replayed);
    };
    const auto bad = [](const char* name, const QStringList& args, const char* says) {
        QTest::newRow(name) << args << QString::fromLatin1(says) << QString();
    };
    good("no replay", {}, "");
    // The defaults of a replay: recorded speed, played once, each connection with its own.
    good("a capture", {"--replay", "FILE"}, "3 1 1 own");
    good("all of them",
         {"--replay=FILE", "--speed", "2.5", "--max-gap", "10", "--loop", "0", "--replay-mode",
          "broadcast"},
         "3 2.5 0 broadcast");
    // The upper limits: speed 1000, a gap of 86400000 ms (one day) and a billion rounds. The
    // result string does not include the gap, so for it the row shows only that the value is
    // accepted.
    good("edges",
         {"-replay", "FILE", "-speed", "1000", "-max-gap", "86400000", "-loop", "1000000000",
          "-replay-mode", "own"},
         "3 1000 1000000000 own");
    // The smallest speed that six decimals can express. It has to read back in the same form,
    // without turning into an exponent.
    good("the slowest", {"--replay", "FILE", "--speed", "0.000001"}, "3 0.000001 1 own");
    // A plain list can be looped and broadcast like a capture; only the options that work on
    // recorded times are refused for it, as rows below show.
    good("a plain list, looped, broadcast",
         {"--replay", "PLAIN", "--loop", "3", "--replay-mode", "broadcast"}, "2 1 3 broadcast");
    good("beside the streams' options",
         {"--replay", "FILE", "--clock", "virtual", "--emit", "5", "--seed", "7", "--walks", "own"},
         "3 1 1 own");
    bad("speed alone", {"--speed", "2"}, "--speed goes with --replay only");
    bad("max-gap alone", {"--max-gap", "5"}, "--max-gap goes with --replay only");
    bad("loop alone", {"--loop", "2"}, "--loop goes with --replay only");
    bad("mode alone", {"--replay-mode", "own"}, "--replay-mode goes with --replay only");
    bad("speed 0", {"--replay", "FILE", "--speed", "0"},
        "--speed takes a decimal more than 0 and at most 1000 (such as 0.5 or 2.5, at most 6 "
        "decimals), not \"0\"");
    bad("speed too fast", {"--replay", "FILE", "--speed", "1000.5"}, "--speed takes");
    bad("speed with a comma", {"--replay", "FILE", "--speed", "2,5"}, "--speed takes");
    bad("speed negative", {"--replay", "FILE", "--speed", "-1"}, "--speed takes");
    bad("max-gap 0", {"--replay", "FILE", "--max-gap", "0"},
        "--max-gap takes a whole number of milliseconds from 1 to 86400000, not \"0\"");
    bad("max-gap a fraction", {"--replay", "FILE", "--max-gap", "1.5"}, "--max-gap takes");
    bad("loop negative", {"--replay", "FILE", "--loop", "-1"},
        "--loop takes a number of times from 0 (endlessly) to 1000000000, not \"-1\"");
    bad("loop too many", {"--replay", "FILE", "--loop", "1000000001"}, "--loop takes");
    bad("mode unknown", {"--replay", "FILE", "--replay-mode", "shared"},
        "--replay-mode takes own or broadcast, not \"shared\"");
    bad("speed of a plain list", {"--replay", "PLAIN", "--speed", "2"},
        "--speed goes with a capture, whose lines have their times; PLAIN is a plain list");
    bad("max-gap of a plain list", {"--replay", "PLAIN", "--max-gap", "2"},
        "--max-gap goes with a capture");
    bad("no file name", {"--replay", ""}, "--replay takes the name of a capture file");
    // The placeholder is replaced inside the word, which gives the capture's path with ".missing"
    // behind it.
    bad("no such file", {"--replay", "FILE.missing"}, "FILE.missing: no such file");
    bad("a capture going back in time", {"--replay", "BAD"},
        "BAD:7: offset 2 is smaller than the one before, 3");
    bad("with --record", {"--record", "h:1", "--out", "c", "--replay", "FILE"},
        "--record does not go with --replay");
}

void TestOptions::replayOptions() {
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    QFETCH(QString, replayed);
    // Applied to the arguments and to the expected error alike, so a message quoting a path
    // matches. It replaces the capitals wherever they occur, so a row must not use FILE, PLAIN or
    // BAD for anything else.
    const auto named = [this](QString text) {
        return text.replace("FILE", file("capture"))
            .replace("PLAIN", file("plain"))
            .replace("BAD", file("bad"));
    };
    for (QString& arg : args)
        arg = named(arg);
    ProgramOptions options;
    const Outcome outcome = options.parse(QStringList{"orvix-test-server"} + args);
    if (!says.isEmpty()) {
        QCOMPARE(outcome, Outcome::Error);
        QVERIFY2(options.error().startsWith(named(says)), qPrintable(options.error()));
        QVERIFY(!options.error().contains(u'\n'));
        // A refused command line leaves no replay in the settings, not even when the capture was
        // good and only another option was wrong.
        QVERIFY(!options.streamSettings().replay);
        return;
    }
    QCOMPARE(outcome, Outcome::Run);
    const ReplaySettings* replay = options.streamSettings().replay.get();
    // Checks both ways: a replay where one is expected and none where the column is empty. Only
    // after that may the null pointer end the test early.
    QCOMPARE(replay != nullptr, !replayed.isEmpty());
    if (!replay)
        return;
    QCOMPARE(QStringLiteral("%1 %2 %3 %4")
                 .arg(replay->capture.records())
                 .arg(QString::fromLatin1(replay->speed.text()))
                 .arg(replay->loops)
                 .arg(QString::fromLatin1(ReplaySettings::modeName(replay->mode))),
             replayed);
}

// A selection of faults run through the real program. The full range of bad values is covered by
// the in-process tests; these rows show that an error from parse() reaches the user and ends the
// program.
void TestOptions::badValuesEndTheProgram_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("port") << QStringList{"--port", "70000"} << QByteArray("--port");
    QTest::newRow("interval 0") << QStringList{"--interval", "0"} << QByteArray("--interval");
    QTest::newRow("interval abc") << QStringList{"--interval", "abc"} << QByteArray("1 to 20000");
    QTest::newRow("control port") << QStringList{"--control-port", "x"}
                                  << QByteArray("--control-port");
    QTest::newRow("fault") << QStringList{"--fault", "cut after=0"} << QByteArray("--fault");
    QTest::newRow("virtual clock alone")
        << QStringList{"--clock", "virtual"} << QByteArray("needs --control-port");
    // The refusal comes from comparing the numbers, before either is bound, so it makes no
    // difference whether 47999 is free on the machine.
    QTest::newRow("control port is the port")
        << QStringList{"--port", "47999", "--control-port", "47999"}
        << QByteArray("--port and --control-port");
    QTest::newRow("record without a port")
        << QStringList{"--record", "localhost", "--out", "c.cap"} << QByteArray("--record takes");
    QTest::newRow("record without --out")
        << QStringList{"--record", "localhost:4242"} << QByteArray("--record needs --out");
    // Found out before anything connects.
    QTest::newRow("record into a folder that is not there")
        << QStringList{"--record", "127.0.0.1:1", "--out", "no such folder/c.cap"}
        << QByteArray("--out no such folder/c.cap: cannot create it");
    QTest::newRow("probe without a port") << QStringList{"--probe"} << QByteArray("--probe needs");
    QTest::newRow("a mistyped option")
        << QStringList{"--port", "0", "--seeed", "7"}
        << QByteArray("unknown option --seeed; did you mean --seed or --speed?");
    QTest::newRow("a malformed address")
        << QStringList{"--listen", "nonsense"} << QByteArray("--listen takes");
    QTest::newRow("control address without control port")
        << QStringList{"--control-listen", "0.0.0.0"}
        << QByteArray("--control-listen needs --control-port");
    // The message begins with the file's path and line, so the expected text has to be put
    // together from the temporary directory's path.
    QTest::newRow("a capture going back in time")
        << QStringList{"--replay", file("bad")}
        << (file("bad") + ":7: offset 2 is smaller than the one before").toUtf8();
    QTest::newRow("a replay's option without it")
        << QStringList{"--loop", "2"} << QByteArray("--loop goes with --replay");
}

// Status 2 and one line on standard error, before anything listens.
void TestOptions::badValuesEndTheProgram() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, says);
    QProcess p;
    ServerProcess::startOnly(p, args);
    // The wait is also the test that the program ends by itself: one that went on to serve would
    // run into the limit.
    QVERIFY(p.waitForFinished(20000));
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    // Nothing on standard output means no readiness line either, so a script waiting for one is
    // not misled.
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    QList<QByteArray> said;
    // Keeps only lines with the program's own prefix, as the toolkit may add remarks of its own to
    // standard error.
    for (const QByteArray& line : p.readAllStandardError().split('\n'))
        if (line.startsWith("orvix-test-server: "))
            said << line.trimmed();
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].contains(says), said[0].constData());
}

// The parts may stand anywhere in the output, so the help text can be reordered or reworded around
// them.
void TestOptions::helpAndVersion_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArrayList>("says");
    QTest::newRow("help") << "--help"
                          << QByteArrayList{"--port",
                                            "--interval",
                                            "--paused",
                                            "--control-port",
                                            "127.0.0.1",
                                            "authentication",
                                            "-platform",
                                            "--fault <fault>",
                                            "garbage N",
                                            "--record <host:port>",
                                            "--out <file>",
                                            "--lines <n>",
                                            "--duration <s>",
                                            "--probe",
                                            "--listen <address>",
                                            "--control-listen <address>",
                                            "ORVIX_SEED=7",
                                            "--events <file>",
                                            "--replay <file>",
                                            "--speed <x>",
                                            "--max-gap <ms>",
                                            "--loop <n>",
                                            "--replay-mode <own|broadcast>"};
    // With Qt's own options, not only the mention of them.
    QTest::newRow("help-all") << "--help-all"
                              << QByteArrayList{"--port", "--control-port", "--qwindowtitle",
                                                "--platformtheme"};
    // The two literals are joined when compiled, so ORVIX_VERSION has to be defined as a string
    // literal, quotes included.
    QTest::newRow("version") << "--version" << QByteArrayList{"orvix-test-server " ORVIX_VERSION};
}

void TestOptions::helpAndVersion() {
    QFETCH(QString, option);
    QFETCH(QByteArrayList, says);
    QProcess p;
    ServerProcess::startOnly(p, {option});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray out = p.readAllStandardOutput();
    for (const QByteArray& part : says)
        QVERIFY2(out.contains(part), out.constData());
    // Asking for help must not start a server: status 0 alone would not show that.
    QVERIFY(!out.startsWith("listening on"));
}

void TestOptions::runsWith_data() {
    QTest::addColumn<QStringList>("args");    // beside -platform offscreen and --port 0
    QTest::addColumn<QByteArray>("ignoring"); // the line about ignored arguments; empty: none
    QTest::newRow("a free port") << QStringList{} << QByteArray();
    QTest::newRow("the others") << QStringList{"--interval", "20", "--paused", "--control-port",
                                               QString::number(ServerProcess::freeLoopbackPort())}
                                << QByteArray();
    // All unknown arguments go into one line, in the order typed.
    QTest::newRow("unknown arguments")
        << QStringList{"-rate", "5", "extra"}
        << QByteArray("orvix-test-server: ignoring arguments it does not know: -rate 5 extra");
    // "fusion" belongs to -style and must be set aside with it; taken as a word of its own, it
    // would bring up the ignoring line.
    QTest::newRow("Qt's own options")
        << QStringList{"-reverse", "-style", "fusion"} << QByteArray();
}

// Readiness on standard output, then lines to a client; the toolkit's options are no business
// of ours, anything else is ignored, said once.
void TestOptions::runsWith() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, ignoring);
    QProcess p;
    // As over SSH or in CI, where the toolkit would remark on it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    p.setProcessEnvironment(environment);
    ServerProcess::startOnly(p, QStringList{"--port", "0"} + args);
    const quint16 port = ServerProcess::waitForReadiness(p);
    // Port 0 has to lead to a port the system chose, so the default 4242 would mean that --port
    // had no effect.
    QVERIFY(port != 0 && port != 4242);

    // A paused server sends no stream by itself, so a client would only wait for the time limit;
    // for that row readiness is enough.
    if (!args.contains("--paused")) {
        TestClient client(port);
        QVERIFY(client.connected());
        QVERIFY(client.readLines(2, 5000).count('\n') >= 2);
    }
    p.kill();
    QVERIFY(p.waitForFinished(10000));
    // waitForReadiness() has already taken its line, so whatever is left would be extra output.
    QCOMPARE(p.readAllStandardOutput(), QByteArray()); // nothing after the readiness line

    QByteArrayList said;
    const QByteArray err = p.readAllStandardError();
    for (const QByteArray& line : err.split('\n'))
        if (line.contains("ignoring"))
            said << line.trimmed();
    // Whole lists are compared, so a remark made twice fails just as a missing one does.
    QCOMPARE(said, ignoring.isEmpty() ? QByteArrayList{} : QByteArrayList{ignoring});
    // Standard error carries the program's own lines, not the toolkit's start-up remarks.
    QVERIFY2(!err.contains("XDG_RUNTIME_DIR") && !err.contains("propagateSizeHints"),
             err.constData());
}

void TestOptions::takenPortsAreNamed_data() {
    QTest::addColumn<QString>("loggingRules"); // QT_LOGGING_RULES; empty: not set
    QTest::newRow("logging as usual") << QString();
    QTest::newRow("program's warnings off") << QStringLiteral("orvix.warning=false");
    QTest::newRow("all logging off") << QStringLiteral("*=false");
}

// The message the program ends on is written whatever the logging rules say.
void TestOptions::takenPortsAreNamed() {
    QFETCH(QString, loggingRules);
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::AnyIPv4, 0));
    const QString port = QString::number(taken.serverPort());
    QTcpServer takenControl;
    QVERIFY(takenControl.listen(QHostAddress::LocalHost, 0));
    const QString controlPort = QString::number(takenControl.serverPort());

    // The second case leaves the main port to the system, so that the control port is the only
    // thing that can fail.
    const QList<std::pair<QStringList, QByteArray>> cases{
        {{"--port", port}, "Failed to bind to port " + port.toLatin1()},
        {{"--port", "0", "--control-port", controlPort},
         "Failed to bind the control channel to 127.0.0.1 port " + controlPort.toLatin1()},
    };
    for (const auto& [args, message] : cases) {
        QProcess p;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed first, so that rules set on the machine running the tests do not leak into the
        // row that means to have none.
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        if (!loggingRules.isEmpty())
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), loggingRules);
        p.setProcessEnvironment(environment);
        ServerProcess::startOnly(p, args);
        QVERIFY(p.waitForFinished(20000));
        // Status 1 is for a failure to bind; a command line or variable that is refused ends with
        // 2.
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
        const QByteArray err = p.readAllStandardError();
        // Exactly once: not silenced by the rules, and not written a second time by way of the
        // log.
        QVERIFY2(err.count(message) == 1, err.constData());
    }
}

// The program reads its own environment; a bad variable ends it before it listens, named.
void TestOptions::environmentReachesTheProgram() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVIX_PAUSED"), QStringLiteral("yes"));
    environment.insert(QStringLiteral("ORVIX_SEED"), QStringLiteral("7"));
    environment.insert(QStringLiteral("ORVIX_FAULT"), QStringLiteral("drop after=5;dup"));
    environment.insert(QStringLiteral("ORVIX_INTERVAL"), QStringLiteral("20"));
    QProcess server;
    server.setProcessEnvironment(environment);
    // --interval is given as well as ORVIX_INTERVAL, so the status must show rate=30 and not 20.
    // What the command line leaves out, the pause, the seed and the faults, has to come from the
    // variables.
    ServerProcess::startOnly(server, {"--port", "0", "--control-port", "0", "--interval", "30"});
    // The control line is awaited first and the readiness line second; both come over the same
    // standard output, so the order of these two calls matters.
    const quint16 controlPort = ServerProcess::waitForControlLine(server);
    const quint16 port = ServerProcess::waitForReadiness(server);
    QVERIFY(controlPort != 0 && port != 0);
    ControlClient control(controlPort);
    // faults=2 shows that "drop after=5;dup" was split into two faults on its way through the real
    // environment.
    QVERIFY(ControlClient::statusHas(control.ask("status"),
                                     {"port=" + QByteArray::number(port), "rate=30", "paused=true",
                                      "seed=7", "walks=shared", "faults=2"}));
    QCOMPARE(control.ask("quit"), QByteArray("ok"));
    QVERIFY(ServerProcess::stoppedWithStatus0(server));

    // Added to the settings just accepted, so the refusal that follows can only come from this
    // variable.
    environment.insert(QStringLiteral("ORVIX_WALKS"), QStringLiteral("mine"));
    QProcess refused;
    refused.setProcessEnvironment(environment);
    ServerProcess::startOnly(refused, {"--port", "0"});
    QVERIFY(refused.waitForFinished(20000));
    QCOMPARE(refused.exitCode(), 2);
    QCOMPARE(refused.readAllStandardOutput(), QByteArray());
    QVERIFY2(refused.readAllStandardError().contains(
                 "orvix-test-server: ORVIX_WALKS takes shared or own, not \"mine\""),
             "the variable is named");
}

// Supplies main() with a QCoreApplication, so the tests need no display. The .moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"

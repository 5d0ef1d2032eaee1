/*
 * Turns the program's arguments, and the environment variables that stand for them, into the
 * settings in `given`. parse() sorts the arguments, answers help and version, reads a recording,
 * merges the environment and then runs one step for each group of options. A step returns Run to
 * go on; another outcome ends the parse, with errorText set if it is Error. The steps share
 * `parser`, `given` and `fromEnvironment`, and later ones read what earlier ones stored, so their
 * order matters. takeCommandLine() wraps it all, prints what was ignored or wrong and gives the
 * exit status.
 */
#include "ProgramOptions.h"

#include "ControlServer.h"
#include "Datarate.h"
#include "FaultKinds.h"
#include "FaultRegistry.h"
#include "NearestName.h"
#include "ProgramLog.h"
#include "ReplaySettings.h"
#include "SimpleServer.h"
#include "ToolkitOptions.h"
#include "VirtualClock.h"
#include "WholeNumber.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace {

constexpr int maxPort = 65535;

// The bounds of --lines and --duration.
constexpr qint64 maxRecordLines = 1000000000;
// 31536000 seconds, which is 31536000000 in milliseconds: more than a 32-bit int holds, so code
// that converts the duration has to stay in 64 bits.
constexpr qint64 maxRecordSeconds = 365 * 86400;
// The bounds of --max-gap and --loop.
constexpr qint64 maxGapMs = 86400000;
constexpr qint64 maxLoops = 1000000000;

// The name an argument gives when it is read as an option, or empty for a plain argument.
QString optionName(const QString& argument) {
    // A lone "-" is a plain argument. "--port=80" and "-port" both give "port", while "--" gives
    // an empty name because nothing follows its dashes, so callers see it as a plain argument too.
    if (!argument.startsWith(u'-') || argument.size() < 2)
        return {};
    const int dashes = argument.startsWith(QLatin1String("--")) ? 2 : 1;
    return argument.mid(dashes).section(u'=', 0, 0);
}

// What --listen and --control-listen take.
constexpr char addressForms[] = "an IPv4 address of four numbers (such as 127.0.0.1 or 0.0.0.0) "
                                "or an IPv6 address (such as ::1 or ::, brackets allowed)";

// The address `text` spells in one of addressForms. Of IPv4 only the usual four decimal
// numbers: the toolkit would also read "1" as 0.0.0.1 and "010.0.0.1" as 8.0.0.1, octal.
std::optional<QHostAddress> address(const QString& text) {
    // Both brackets or neither: "[::1]" becomes "::1", while "[::1" keeps its bracket and is
    // refused further down.
    const bool bracketed = text.startsWith(u'[') && text.endsWith(u']');
    const QString bare = bracketed ? text.mid(1, text.size() - 2) : text;
    QHostAddress parsed;
    // Surrounding white space is refused rather than trimmed away.
    if (bare != bare.trimmed())
        return std::nullopt;
    // A colon decides for IPv6, as the four-number form has none. The protocol is checked as well,
    // so the result in this branch is an IPv6 address or nothing.
    if (bare.contains(u':')) {
        if (!parsed.setAddress(bare) || parsed.protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        return parsed;
    }
    const QStringList numbers = bare.split(u'.');
    if (bracketed || numbers.size() != 4)
        return std::nullopt;
    for (const QString& number : numbers)
        if (!WholeNumber::parse(number.toLatin1(), 0, 255) ||
            (number.size() > 1 && number.startsWith(u'0')))
            return std::nullopt;
    if (!parsed.setAddress(bare))
        return std::nullopt;
    return parsed;
}

} // namespace

// Several help texts take their bounds and defaults from the constants that the parse steps use as
// well, so a change to such a constant shows in the help. Bounds written out as plain text, such
// as those of the ports, have to be changed by hand in both places.
ProgramOptions::ProgramOptions(const QList<QCommandLineOption>& extra)
    : portOption(QStringLiteral("port"),
                 QStringLiteral("Listen for clients on TCP port <port> (1 to 65535; 0 picks a "
                                "free one). Default: %1.")
                     .arg(SimpleServer::defaultPort),
                 QStringLiteral("port")),
      intervalOption(QStringLiteral("interval"),
                     QStringLiteral("Start with <ms> milliseconds between lines (%1 to %2). "
                                    "Default: %3.")
                         .arg(Datarate::minMs)
                         .arg(Datarate::maxMs)
                         .arg(Datarate::startMs),
                     QStringLiteral("ms")),
      pausedOption(QStringLiteral("paused"),
                   QStringLiteral("Start with the streams paused (the Pause button pressed).")),
      controlPortOption(
          QStringLiteral("control-port"),
          QStringLiteral(
              "Take line commands on 127.0.0.1 (and ::1 where the machine has it) port <port> (1 "
              "to 65535; 0 picks a free one and writes \"control on 127.0.0.1:PORT\" to standard "
              "output before the readiness line). Loopback only unless --control-listen, and "
              "without authentication: every local user can use it. Commands: %1.")
              .arg(QString::fromLatin1(ControlServer::commandSummary())),
          QStringLiteral("port")),
      seedOption(QStringLiteral("seed"),
                 QStringLiteral("Seed the walks' generator with <n> (0 to %1). Default: %2, the "
                                "generator's standard seed.")
                     .arg(std::numeric_limits<quint32>::max())
                     .arg(SampleGenerator::defaultSeed),
                 QStringLiteral("n")),
      walksOption(QStringLiteral("walks"),
                  QStringLiteral("shared: every connection draws from one generator, in the "
                                 "order the lines are built (the default on the real clock). own: "
                                 "every connection has a generator of its own, seeded with the "
                                 "seed, and receives what a lone first client of a fresh server "
                                 "receives (the default on the virtual clock, where the same "
                                 "commands then give the same bytes)."),
                  QStringLiteral("shared|own")),
      clockOption(QStringLiteral("clock"),
                  QStringLiteral("real: the system clock (the default). virtual[=TIME]: the "
                                 "streams' clock stands still at TIME (%1; default 60000.5) and "
                                 "moves only with the control channel's advance command; needs "
                                 "--control-port.")
                      .arg(QLatin1String(VirtualClock::timeForms())),
                  QStringLiteral("real|virtual[=TIME]")),
      emitOption(QStringLiteral("emit"),
                 QStringLiteral("Write the first <n> lines a lone first client would receive "
                                "under the other options to standard output and exit 0, without "
                                "listening: on the virtual clock, the second line at once, then "
                                "one every interval."),
                 QStringLiteral("n")),
      faultOption(QStringLiteral("fault"),
                  QStringLiteral("Arm a fault before any client can connect, as the control "
                                 "channel's fault command does; repeatable. <fault>: KIND "
                                 "[after=N] [p=P] [on all|next N], KIND one of: %1.")
                      .arg(QString::fromLatin1(FaultKind::syntax())),
                  QStringLiteral("fault")),
      recordOption(QStringLiteral("record"),
                   QStringLiteral("Record what the source at <host:port> sends (HOST a name, an "
                                  "IPv4 address or an IPv6 address in brackets) into the "
                                  "capture file of --out, until the source ends its stream, "
                                  "--lines or --duration is reached, or a stop request (SIGINT, "
                                  "SIGTERM, Ctrl+C) comes; then exit 0. Without listening or a "
                                  "window; of the other options "
                                  "only --out, --lines and --duration go with it."),
                   QStringLiteral("host:port")),
      outOption(QStringLiteral("out"),
                QStringLiteral("With --record: the capture file to write. It appears once the "
                               "recording ends, whole; one that exists is replaced."),
                QStringLiteral("file")),
      linesOption(
          QStringLiteral("lines"),
          QStringLiteral("With --record: stop after <n> lines (1 to %1).").arg(maxRecordLines),
          QStringLiteral("n")),
      durationOption(QStringLiteral("duration"),
                     QStringLiteral("With --record: stop <s> seconds after connecting (1 to %1).")
                         .arg(maxRecordSeconds),
                     QStringLiteral("s")),
      probeOption(QStringLiteral("probe"),
                  QStringLiteral("Ask the control channel on 127.0.0.1 for its status and exit "
                                 "without serving: on the port after --probe, or else on "
                                 "--control-port. Exit status 0 when it answers, 1 when it does "
                                 "not within 2 s (the reason on standard error). For health "
                                 "checks: --probe 4243.")),
      listenOption(QStringLiteral("listen"),
                   QStringLiteral("Take clients on <address> alone, rather than on every address "
                                  "of both IPv4 and IPv6: 127.0.0.1 keeps the server off the "
                                  "network; :: is every IPv6 address, 0.0.0.0 every IPv4 one. "
                                  "The readiness line then names it."),
                   QStringLiteral("address")),
      controlListenOption(
          QStringLiteral("control-listen"),
          QStringLiteral("With --control-port: take line commands on <address> alone rather "
                         "than on the loopback, such as 0.0.0.0 in a container driven from "
                         "outside. The channel has no authentication: anyone who can reach the "
                         "address can drive the server, which is why the program warns of it."),
          QStringLiteral("address")),
      eventsOption(QStringLiteral("events"),
                   QStringLiteral("Write every event to <file> as it happens (- for standard "
                                  "error), one line each: the real time, on the virtual clock "
                                  "the virtual time, then the line the control channel's watch "
                                  "writes, none skipped; besides those, listen on|off, rate "
                                  "ms=N, pause and resume. Created anew at start; one that "
                                  "cannot be written ends the start with status 2."),
                   QStringLiteral("file")),
      replayOption(
          QStringLiteral("replay"),
          QStringLiteral("Stream the lines of <file> to every client instead of the walks: a "
                         "capture (recorded with --record; each line at its recorded time) or "
                         "a plain list of lines (one every interval). A file that cannot be used "
                         "ends the program before it listens, naming the file and line."),
          QStringLiteral("file")),
      speedOption(QStringLiteral("speed"),
                  QStringLiteral("With --replay of a capture: play it <x> times as fast, a "
                                 "decimal more than 0 and at most %1 (0.5, 2.5). Default: 1.")
                      .arg(ReplaySpeed::maxSpeed),
                  QStringLiteral("x")),
      maxGapOption(QStringLiteral("max-gap"),
                   QStringLiteral("With --replay of a capture: wait at most <ms> between two "
                                  "records (1 to %1); the later records come earlier by what "
                                  "is cut.")
                       .arg(maxGapMs),
                   QStringLiteral("ms")),
      loopOption(QStringLiteral("loop"),
                 QStringLiteral("With --replay: play the file <n> times (0 to %1; 0: "
                                "endlessly), then end each stream in order. Default: 1.")
                     .arg(maxLoops),
                 QStringLiteral("n")),
      replayModeOption(
          QStringLiteral("replay-mode"),
          QStringLiteral("With --replay. own: every client receives the file from its first "
                         "line (the default). broadcast: one timeline from the program's start, "
                         "as a live feed; a client joins it where it is."),
          QStringLiteral("own|broadcast")),
      extraOptions(extra) {
    // These stand when neither the command line nor a variable gives the option, since the parse
    // steps write them only if it is set.
    given.port = SimpleServer::defaultPort;
    given.interval = Datarate::startMs;
    parser.setApplicationDescription(
        QStringLiteral("Streams paced synthetic sample lines to TCP clients. Once it listens, it "
                       "writes \"listening on 0.0.0.0:PORT\" to standard output (with --listen, "
                       "that address).\nEvery option that says how to serve can also come from "
                       "the environment, as ORVIX_ and its name in capitals with _ for - "
                       "(ORVIX_SEED=7, ORVIX_PAUSED=1, ORVIX_FAULT=\"drop;dup\"); the command line "
                       "wins.\nQt's own options, such as -platform offscreen, apply as well."));
    // Like the toolkit's own options: -port works as --port does.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The names these two calls add are repeated by hand in ownNames(), which has to know them.
    parser.addHelpOption();
    parser.addVersionOption();
    for (const QCommandLineOption* option : ownOptions())
        parser.addOption(*option);
    parser.addOptions(extra);
}

// Help and version are looked at before the values of other options are checked, so "--help --port
// x" shows the help. An unknown long option still comes first, as sortArguments() refuses it
// before the parser has read anything.
ProgramOptions::Outcome ProgramOptions::parse(const QStringList& arguments,
                                              const QProcessEnvironment& environment) {
    ignoredArguments.clear();
    errorText.clear();
    fromEnvironment.clear();

    if (const Outcome sorted = sortArguments(arguments); sorted != Outcome::Run)
        return sorted;
    if (parser.isSet(QStringLiteral("help")))
        return Outcome::Help;
    if (parser.isSet(QStringLiteral("help-all")))
        return Outcome::HelpAll;
    if (parser.isSet(QStringLiteral("version")))
        return Outcome::Version;
    // With a recording the parse ends here, successful or not: the environment is not read and the
    // steps for a server do not run. `given.recording` is what tells a recording's Run from the
    // Run that means to go on.
    if (const Outcome recording = parseRecording(); recording != Outcome::Run || given.recording)
        return recording;
    // Before the steps, which then read a value the same way whether it came from a variable or
    // from the command line. `fromEnvironment` keeps the difference for the messages.
    if (const Outcome taken = takeEnvironment(environment, arguments); taken != Outcome::Run)
        return taken;
    // Each step on its own options, in the order their errors are told.
    for (const auto step : {&ProgramOptions::parseListening, &ProgramOptions::parseOperatorSettings,
                            &ProgramOptions::parseControl, &ProgramOptions::parseStreamOptions,
                            &ProgramOptions::parseFaults, &ProgramOptions::parseEvents,
                            &ProgramOptions::parseReplay}) // last: it reads the whole file
        if (const Outcome outcome = (this->*step)(); outcome != Outcome::Run)
            return outcome;
    // After the other steps, because without a port of its own the probe falls back on the control
    // port that parseControl() has stored.
    return parseProbe(arguments);
}

// Splits the arguments into those the parser gets and those set aside in ignoredArguments.
// QCommandLineParser fails on an option it was not told of, so the toolkit's options and unknown
// ones with a single dash must not reach it. Called a second time when variables add words, which
// is why it builds `known` anew.
ProgramOptions::Outcome ProgramOptions::sortArguments(const QStringList& arguments) {
    QStringList known;
    bool onlyValues = false; // after "--" nothing is an option
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const QString name = optionName(argument);
        // The program's name, plain words and "--" go to the parser unchanged. The first "--" also
        // sets onlyValues, so "--prot" after it counts as a plain word and is not refused as a
        // typo.
        if (i == 0 || onlyValues || name.isEmpty()) {
            onlyValues = onlyValues || (i > 0 && argument == QLatin1String("--"));
            known << argument;
            continue;
        }
        // Tested before the toolkit's names: an option of the program, or one handed in as extra,
        // reaches the parser even if the toolkit has one of the same name. In "--fault -x" the
        // second word goes along as the value instead of being set aside as an unknown option.
        if (ownNames().contains(name)) {
            known << argument;
            // Its value, whatever it looks like, as the parser takes it.
            if (takesValue(name) && !argument.contains(u'=') && i + 1 < arguments.size())
                known << arguments.at(++i);
            continue;
        }
        // The value is set aside together with its option. Left behind, it would be judged as an
        // argument in its own right, and one that begins with two dashes could be refused.
        if (const ToolkitOptions::Option* toolkit = ToolkitOptions::find(name)) {
            ignoredArguments << argument;
            if (toolkit->takesValue && !argument.contains(u'=') && i + 1 < arguments.size())
                ignoredArguments << arguments.at(++i);
            continue;
        }
        // Two dashes make an unknown name an error, one dash only gets it ignored. For "-foo bar"
        // the word "bar" then counts as a plain argument and ends up in ignoredArguments too, by
        // way of the parser's positional arguments.
        if (argument.startsWith(QLatin1String("--")))
            return refuseUnknown(name);
        ignoredArguments << argument; // as the written design has it: no effect, told once
    }
    // Known names can still be used wrongly: a missing value at the end of the line, or a value
    // given to a flag as in "--paused=1", fails here with the parser's own text.
    if (!parser.parse(known))
        return fail(parser.errorText());
    // No option takes plain words through the parser, so they count as ignored. parseProbe() later
    // takes its port back out of this list.
    ignoredArguments << parser.positionalArguments();
    return Outcome::Run;
}

ProgramOptions::Outcome ProgramOptions::refuseUnknown(const QString& name) {
    // A long option nobody knows is most likely a typo, which would otherwise leave the server
    // running with a setting other than the one meant.
    QStringList candidates = ownNames();
    for (const ToolkitOptions::Option& option : ToolkitOptions::all())
        candidates << QLatin1String(option.name);
    // A one-letter name such as "h" is within two edits of many short words ("x" is one edit
    // away), so it would turn up as a pointless suggestion.
    candidates.removeIf([](const QString& candidate) { return candidate.size() < 2; });
    // "prot" is one swap from "port". Several names that are equally near are all offered, joined
    // by "or"; if none is near enough, the message points to --help instead.
    QStringList meant = NearestName::among(name, candidates);
    for (QString& option : meant)
        option.prepend(QLatin1String("--"));
    return fail(
        QStringLiteral("unknown option --%1; %2")
            .arg(name,
                 meant.isEmpty()
                     ? QStringLiteral("--help lists the options")
                     : QStringLiteral("did you mean %1?").arg(meant.join(QLatin1String(" or ")))));
}

ProgramOptions::Outcome ProgramOptions::takeEnvironment(const QProcessEnvironment& environment,
                                                        const QStringList& arguments) {
    // --probe asks another process, as a health check does in the server's environment, whose
    // settings are not its own; a recording takes none of the server's options.
    if (parser.isSet(probeOption) || parser.isSet(recordOption))
        return Outcome::Run;
    // optionNames() holds what the first sortArguments() found on the command line. An option
    // given there leaves its variable out entirely, so a bad value in that variable is not
    // reported either.
    const EnvironmentOptions variables(environment, environmentOptions(), parser.optionNames());
    if (!variables.error().isEmpty())
        return fail(variables.error());
    // The first sorting stands when the variables add no words. That includes a flag set to 0, and
    // `fromEnvironment` stays empty in that case.
    if (variables.arguments().isEmpty())
        return Outcome::Run;
    fromEnvironment = variables.names();
    // Read again with the variables' options before the command line's own (which the
    // variables of the options given there have left out), and the same set aside.
    ignoredArguments.clear();
    // "prog --port 80" with ORVIX_SEED=7 is read as "prog --seed=7 --port 80". Placed at the end,
    // the added words could fall behind a "--" and turn into plain arguments. mid(1) drops the
    // program's name, which already stands in front.
    return sortArguments(QStringList{arguments.value(0)} + variables.arguments() +
                         arguments.mid(1));
}

ProgramOptions::Outcome ProgramOptions::parseListening() {
    // 0 is accepted and means a free port. The upper bound is what makes the narrowing to quint16
    // below keep the value.
    if (parser.isSet(portOption)) {
        const std::optional<int> n =
            WholeNumber::parse(parser.value(portOption).toUtf8(), 0, maxPort);
        if (!n)
            return reject(portOption, "a port number", 0, maxPort);
        given.port = quint16(*n);
    }
    if (parser.isSet(listenOption)) {
        // The optional is empty when the text is no address in the accepted forms, so the stored
        // result doubles as the check.
        given.listenAddress = address(parser.value(listenOption));
        if (!given.listenAddress)
            return fail(QStringLiteral("%1 takes %2, not \"%3\"")
                            .arg(named(listenOption), QLatin1String(addressForms),
                                 parser.value(listenOption)));
    }
    return Outcome::Run;
}

ProgramOptions::Outcome ProgramOptions::parseOperatorSettings() {
    if (parser.isSet(intervalOption)) {
        // The range is left to Datarate; reject() gets the same class's limits for its message.
        const std::optional<int> n = Datarate::parse(parser.value(intervalOption).toUtf8());
        if (!n)
            return reject(intervalOption, "a whole number of milliseconds", Datarate::minMs,
                          Datarate::maxMs);
        given.interval = *n;
    }
    given.paused = parser.isSet(pausedOption);
    return Outcome::Run;
}

ProgramOptions::Outcome ProgramOptions::parseControl() {
    if (parser.isSet(controlPortOption)) {
        const std::optional<int> n =
            WholeNumber::parse(parser.value(controlPortOption).toUtf8(), 0, maxPort);
        if (!n)
            return reject(controlPortOption, "a port number", 0, maxPort);
        // Two zeros do not clash, as each listener then gets a free port of its own. The
        // comparison reads given.port, so parseListening() has to come before this step.
        given.controlPort = quint16(*n);
        // The second listener would fail to bind after the first one had started.
        if (given.controlPort == given.port && given.port != 0) {
            errorText = QStringLiteral("%1 and %2 must name different ports, not both %3")
                            .arg(named(portOption), named(controlPortOption))
                            .arg(given.port);
            // Without a port option the clash is with the default, a number the user never wrote,
            // so the message says where it comes from. A port set through its variable counts as
            // given here.
            if (!parser.isSet(portOption))
                errorText += QStringLiteral(" (--port is %1 unless given)").arg(given.port);
            return Outcome::Error;
        }
    }
    if (parser.isSet(controlListenOption)) {
        // Checked after the control port, because the test below asks whether that one was set. A
        // control port of 0 counts as set: the optional holds a value, even though the number is
        // 0.
        given.controlAddress = address(parser.value(controlListenOption));
        if (!given.controlAddress)
            return fail(QStringLiteral("%1 takes %2, not \"%3\"")
                            .arg(named(controlListenOption), QLatin1String(addressForms),
                                 parser.value(controlListenOption)));
        if (!given.controlPort && !parser.isSet(emitOption)) // --emit opens no channel anyway
            return fail(QStringLiteral("%1 needs --control-port: it says where the control "
                                       "channel listens, not that it does")
                            .arg(named(controlListenOption)));
    }
    return Outcome::Run;
}

ProgramOptions::Outcome ProgramOptions::parseStreamOptions() {
    if (parser.isSet(seedOption)) {
        // The largest seed is 4294967295, beyond a 32-bit int, so both bounds are qint64 and the
        // value is narrowed only after the check.
        constexpr qint64 maxSeed = std::numeric_limits<quint32>::max();
        const std::optional<qint64> n =
            WholeNumber::parse(parser.value(seedOption).toUtf8(), qint64(0), maxSeed);
        if (!n)
            return fail(QStringLiteral("%1 takes a whole number from 0 to %2, not \"%3\"")
                            .arg(named(seedOption))
                            .arg(maxSeed)
                            .arg(parser.value(seedOption)));
        given.streams.seed = quint32(*n);
    }
    // The words are compared exactly, in lower case. Whether the option was given at all matters
    // again at the end of this method, where the virtual clock brings its own default.
    if (parser.isSet(walksOption)) {
        const QString walks = parser.value(walksOption);
        if (walks != QLatin1String("shared") && walks != QLatin1String("own"))
            return fail(QStringLiteral("%1 takes shared or own, not \"%2\"")
                            .arg(named(walksOption), walks));
        given.streams.ownWalks = walks == QLatin1String("own");
    }
    if (parser.isSet(clockOption)) {
        const QString clock = parser.value(clockOption);
        // All that follows the first '=': "virtual=60000.5" gives "60000.5". For "real" and plain
        // "virtual" it is empty and not used.
        const QString time = clock.section(u'=', 1);
        QString problem;
        if (clock == QLatin1String("virtual"))
            given.streams.virtualStartMs = VirtualClock::defaultStartMs;
        else if (clock.startsWith(QLatin1String("virtual=")))
            given.streams.virtualStartMs = VirtualClock::parseTime(time, &problem);
        // A time that was refused with a reason is reported with that reason. The next test
        // handles the rest: a word that is none of the forms, or a time refused without a reason.
        if (!problem.isEmpty())
            return fail(
                QStringLiteral("%1 %2: the time is %3").arg(named(clockOption), clock, problem));
        if (clock != QLatin1String("real") && !given.streams.virtualStartMs)
            return fail(
                QStringLiteral("%1 takes real, virtual or virtual=TIME (TIME: %2), "
                               "not \"%3\"")
                    .arg(named(clockOption), QLatin1String(VirtualClock::timeForms()), clock));
    }
    if (parser.isSet(emitOption)) {
        constexpr qint64 maxEmit = 100000000;
        // At least 1, so "--emit 0" is an error. As with the addresses, an empty optional means
        // that the text was refused.
        given.emitCount = WholeNumber::parse(parser.value(emitOption).toUtf8(), qint64(1), maxEmit);
        if (!given.emitCount)
            return fail(QStringLiteral("--emit takes a number of lines from 1 to %1, not \"%2\"")
                            .arg(maxEmit)
                            .arg(parser.value(emitOption)));
    }
    // --emit is exempt, as it computes its lines without listening and so without anyone to send
    // an advance command. The test reads what parseControl() and the block above have stored, so
    // it cannot move ahead of either.
    if (given.streams.virtualStartMs && !given.controlPort && !given.emitCount)
        return fail(QStringLiteral("%1 needs --control-port: the clock moves only with the "
                                   "control channel's advance command")
                        .arg(named(clockOption, QStringLiteral("virtual"))));
    // Shared walks draw in the order the streams' threads happen to build their lines, which the
    // virtual clock cannot make the same from run to run: there each connection draws on its own
    // unless asked otherwise.
    if (given.streams.virtualStartMs && !parser.isSet(walksOption) &&
        !fromEnvironment.contains(walksOption.names().first()))
        given.streams.ownWalks = true;
    return Outcome::Run;
}

ProgramOptions::Outcome ProgramOptions::parseEvents() {
    // Reset first, so that a call without the option leaves no file from an earlier one.
    given.eventsFile.reset();
    if (!parser.isSet(eventsOption))
        return Outcome::Run;
    // Only the name is checked and stored here; the file is not opened in this step, and "-" is
    // passed on as it is. An empty name can come from "--events=", while an empty variable counts
    // as unset and does not get here.
    const QString file = parser.value(eventsOption);
    if (file.isEmpty())
        return fail(QStringLiteral("--events takes the file to write the events to, or - for "
                                   "standard error, not \"\""));
    given.eventsFile = file;
    return Outcome::Run;
}

ProgramOptions::Outcome ProgramOptions::parseFaults() {
    given.faults.clear();
    // In the order given. The faults come all from the variable or all from the command line, not
    // from both, since giving the option leaves its variable out. That is why the message below
    // can choose its wording by looking at `fromEnvironment` alone.
    const QStringList faults = parser.values(faultOption);
    if (faults.size() > FaultRegistry::maxArmed)
        return fail((fromEnvironment.contains(faultOption.names().first())
                         ? QStringLiteral("%1 can name at most %2 faults")
                         : QStringLiteral("%1 can be given at most %2 times"))
                        .arg(named(faultOption))
                        .arg(FaultRegistry::maxArmed));
    for (const QString& text : faults) {
        QByteArray why;
        // A request can be well formed and still be refused: one aimed at a port or a number would
        // need a client that is connected already. That case fills `why` itself, so the test below
        // covers both kinds of refusal with one message.
        std::optional<FaultRequest> request = FaultRequest::parse(text.toUtf8(), why);
        if (request && (request->target == FaultRequest::Target::Port ||
                        request->target == FaultRequest::Target::Number))
            why = "no client is connected at start, so aim it at all or next N, not a port";
        if (!request || !why.isEmpty()) {
            return fail(QStringLiteral("%1 \"%2\": %3")
                            .arg(named(faultOption), text, QString::fromUtf8(why)));
        }
        given.faults.push_back(*request);
    }
    return Outcome::Run;
}

// Works in two directions: without --record it refuses the options that belong to it, with
// --record it refuses those that do not. It has to run before the environment is merged. The
// parser then holds the command line's options alone; otherwise a variable such as ORVIX_PORT, set
// for a server, would get a recording refused. For the same reason its messages can name options
// with their dashes.
ProgramOptions::Outcome ProgramOptions::parseRecording() {
    given.recording.reset();
    const QList<const QCommandLineOption*> recordingOnly{&outOption, &linesOption, &durationOption};
    if (!parser.isSet(recordOption)) {
        for (const QCommandLineOption* option : recordingOnly)
            if (parser.isSet(*option))
                return fail(
                    QStringLiteral("--%1 goes with --record only").arg(option->names().first()));
        return Outcome::Run;
    }
    // The others say how to listen and stream, which a recording does not: refused rather
    // than left without effect.
    for (const QString& name : parser.optionNames()) {
        // What is not --record itself or one of its three companions is refused, which includes
        // --probe, --emit and the extra options.
        const bool recordings = name == recordOption.names().first() ||
                                std::any_of(recordingOnly.begin(), recordingOnly.end(),
                                            [&name](const QCommandLineOption* option) {
                                                return option->names().contains(name);
                                            });
        if (!recordings)
            return fail(QStringLiteral("--record does not go with --%1: a recording neither "
                                       "listens nor streams; with it go --out, --lines and "
                                       "--duration")
                            .arg(name));
    }

    const std::optional<HostPort> source = HostPort::parse(parser.value(recordOption).toUtf8());
    if (!source)
        return fail(QStringLiteral("--record takes %1, not \"%2\"")
                        .arg(QLatin1String(HostPort::forms()), parser.value(recordOption)));
    // There is no default file name. An empty one, as from "--out=", is refused separately below
    // so that the message fits the mistake.
    if (!parser.isSet(outOption))
        return fail(QStringLiteral("--record needs --out FILE, the capture file to write"));
    const QString out = parser.value(outOption);
    if (out.isEmpty())
        return fail(QStringLiteral("--out takes the name of the capture file to write, not \"\""));
    // Found here, a directory is reported in plain words before a connection is tried.
    if (QFileInfo(out).isDir())
        return fail(
            QStringLiteral("--out names a directory, \"%1\"; name a file to write").arg(out));

    // Both limits start unset, and a recording without either runs until the source ends its
    // stream, an error occurs or a stop request comes. Given together, the limit reached first
    // ends it.
    RecordSettings settings{*source, out, std::nullopt, std::nullopt};
    if (parser.isSet(linesOption)) {
        settings.lines =
            WholeNumber::parse(parser.value(linesOption).toUtf8(), qint64(1), maxRecordLines);
        if (!settings.lines)
            return fail(QStringLiteral("--lines takes a number of lines from 1 to %1, not \"%2\"")
                            .arg(maxRecordLines)
                            .arg(parser.value(linesOption)));
    }
    if (parser.isSet(durationOption)) {
        settings.durationS =
            WholeNumber::parse(parser.value(durationOption).toUtf8(), qint64(1), maxRecordSeconds);
        if (!settings.durationS)
            return fail(QStringLiteral(
                            "--duration takes a whole number of seconds from 1 to %1, not \"%2\"")
                            .arg(maxRecordSeconds)
                            .arg(parser.value(durationOption)));
    }
    // Stored last, once all checks have passed: parse() takes a value here as the sign that the
    // program is to record.
    given.recording = settings;
    return Outcome::Run;
}

// `arguments` is the command line as typed. takeEnvironment() adds nothing under --probe, so the
// control port used as a fallback below comes from the command line as well.
ProgramOptions::Outcome ProgramOptions::parseProbe(const QStringList& arguments) {
    given.probePort.reset();
    if (!parser.isSet(probeOption))
        return Outcome::Run;
    // The option takes no value of its own, so a port after it was read as a plain argument.
    const qsizetype end = arguments.contains(QLatin1String("--"))
                              ? arguments.indexOf(QLatin1String("--"))
                              : arguments.size();
    // The loop keeps the last match, so a repeated option takes the port after its final use. Both
    // spellings are compared because the parser accepts a single dash too.
    qsizetype at = -1;
    for (qsizetype i = 1; i < end; ++i) {
        if (arguments.at(i) == QLatin1String("--probe") ||
            arguments.at(i) == QLatin1String("-probe"))
            at = i;
    }
    // For "prog --probe 4243", `at` is 1 and the port is "4243". A following word that starts with
    // a dash is the next option, not a port, and leads to the fallback.
    const QString port = at >= 0 && at + 1 < end ? arguments.at(at + 1) : QString();
    if (!port.isEmpty() && !port.startsWith(u'-')) {
        // sortArguments() had put the port among the ignored words; left there, it would be
        // reported as unknown although it is used.
        ignoredArguments.removeOne(port);
        const std::optional<int> n = WholeNumber::parse(port.toUtf8(), 1, 65535);
        if (!n) {
            errorText =
                QStringLiteral("--probe takes a port number from 1 to 65535, not \"%1\"").arg(port);
            return Outcome::Error;
        }
        given.probePort = quint16(*n);
    } else if (given.controlPort && *given.controlPort != 0) {
        // A control port of 0 does not get here: it asks for a free port, and the options do not
        // tell which one that became.
        given.probePort = given.controlPort;
    } else {
        errorText = QStringLiteral("--probe needs a port: give it one (--probe 4243) or the "
                                   "server's --control-port");
        return Outcome::Error;
    }
    return Outcome::Run;
}

// Names an option the way the user set it, so that a message points to the right place:
// "ORVIX_PORT" if the value came from the variable, "--port" otherwise. `fromEnvironment` holds
// names without dashes, in the form that names() returns.
QString ProgramOptions::named(const QCommandLineOption& option) const {
    const QString name = option.names().first();
    return fromEnvironment.contains(name) ? EnvironmentOptions::variable(name)
                                          : QStringLiteral("--") + name;
}

// The same with a value, each in its own notation: "ORVIX_CLOCK=virtual" or "--clock virtual".
QString ProgramOptions::named(const QCommandLineOption& option, const QString& value) const {
    const QString name = option.names().first();
    return fromEnvironment.contains(name) ? EnvironmentOptions::variable(name) + u'=' + value
                                          : QStringLiteral("--%1 %2").arg(name, value);
}

// Returns Error so that a step can store its message and leave in one statement.
ProgramOptions::Outcome ProgramOptions::fail(const QString& text) {
    errorText = text;
    return Outcome::Error;
}

// For an option that is set, since it quotes the parser's value: "--port takes a port number from
// 0 to 65535, not "x"". The user's text is filled in last, so that a "%1" inside it is not taken
// for a place to fill.
ProgramOptions::Outcome ProgramOptions::reject(const QCommandLineOption& option, const char* what,
                                               qint64 min, qint64 max) {
    return fail(QStringLiteral("%1 takes %2 from %3 to %4, not \"%5\"")
                    .arg(named(option), QLatin1String(what))
                    .arg(min)
                    .arg(max)
                    .arg(parser.value(option)));
}

std::vector<EnvironmentOptions::Option> ProgramOptions::environmentOptions() const {
    // Not those that run something other than a server (--emit, --probe, --record and what
    // goes with it): like --help and --version they are what to do, and a variable left set
    // would make every later start of the program do it.
    using Kind = EnvironmentOptions::Kind;
    // An option added to ownOptions() cannot come from the environment until it is listed here
    // too. Its kind decides how the variable is read: as one value, as a yes or no word, or as
    // several values separated by semicolons.
    std::vector<EnvironmentOptions::Option> options;
    for (const QCommandLineOption* option :
         {&portOption, &listenOption, &intervalOption, &controlPortOption, &controlListenOption,
          &seedOption, &walksOption, &clockOption, &eventsOption, &replayOption, &speedOption,
          &maxGapOption, &loopOption, &replayModeOption})
        options.push_back({option->names().first(), Kind::Value});
    options.push_back({pausedOption.names().first(), Kind::Flag});
    options.push_back({faultOption.names().first(), Kind::List});
    return options;
}

// The one list behind registration with the parser, the names that sortArguments() recognises and
// takesValue(). An option left out here would be treated as unknown. The pointers are to members,
// so they are valid only as long as this object.
std::vector<const QCommandLineOption*> ProgramOptions::ownOptions() const {
    return {&portOption,        &listenOption,        &intervalOption, &pausedOption,
            &controlPortOption, &controlListenOption, &seedOption,     &walksOption,
            &clockOption,       &emitOption,          &faultOption,    &recordOption,
            &outOption,         &linesOption,         &durationOption, &probeOption,
            &eventsOption,      &replayOption,        &speedOption,    &maxGapOption,
            &loopOption,        &replayModeOption};
}

// Decides what sortArguments() passes to the parser. Without the names in the first list, --help
// would not get that far and could not be answered.
QStringList ProgramOptions::ownNames() const {
    // Those of --help, --help-all and --version, which the parser adds itself.
    QStringList names{QStringLiteral("h"),        QStringLiteral("?"), QStringLiteral("help"),
                      QStringLiteral("help-all"), QStringLiteral("v"), QStringLiteral("version")};
    for (const QCommandLineOption* option : ownOptions())
        names << option->names();
    for (const QCommandLineOption& option : extraOptions)
        names << option.names();
    return names;
}

// QCommandLineOption takes a value exactly when it has a value name. --probe has none, so the port
// after it is not consumed here. The parser's own help and version names are in neither list and
// end at false, which is right for them.
bool ProgramOptions::takesValue(const QString& name) const {
    for (const QCommandLineOption* option : ownOptions())
        if (option->names().contains(name))
            return !option->valueName().isEmpty();
    for (const QCommandLineOption& option : extraOptions)
        if (option.names().contains(name))
            return !option.valueName().isEmpty();
    return false;
}

ProgramOptions::Outcome ProgramOptions::parseReplay() {
    given.streams.replay.reset();
    const QList<const QCommandLineOption*> replayOnly{&speedOption, &maxGapOption, &loopOption,
                                                      &replayModeOption};
    // Without a file the options that shape a replay would have no effect, so they are refused,
    // whether they came from a variable or from the command line.
    if (!parser.isSet(replayOption)) {
        for (const QCommandLineOption* option : replayOnly)
            if (parser.isSet(*option))
                return fail(QStringLiteral("%1 goes with --replay only").arg(named(*option)));
        return Outcome::Run;
    }
    const QString file = parser.value(replayOption);
    if (file.isEmpty())
        return fail(QStringLiteral("%1 takes the name of a capture file, not \"\"")
                        .arg(named(replayOption)));

    // Filled in locally and handed to `given` at the very end, so a step that fails halfway leaves
    // no partial replay there.
    auto replay = std::make_shared<ReplaySettings>();
    if (parser.isSet(speedOption)) {
        const std::optional<ReplaySpeed> speed =
            ReplaySpeed::parse(parser.value(speedOption).toUtf8());
        if (!speed)
            return fail(QStringLiteral("%1 takes a decimal more than 0 and at most %2 (such as "
                                       "0.5 or 2.5, at most %3 decimals), not \"%4\"")
                            .arg(named(speedOption))
                            .arg(ReplaySpeed::maxSpeed)
                            .arg(ReplaySpeed::maxDecimals)
                            .arg(parser.value(speedOption)));
        replay->speed = *speed;
    }
    // Stays empty without the option, which tells the timeline that no gap is to be cut.
    std::optional<qint64> maxGapUs;
    if (parser.isSet(maxGapOption)) {
        const std::optional<qint64> ms =
            WholeNumber::parse(parser.value(maxGapOption).toUtf8(), qint64(1), maxGapMs);
        if (!ms)
            return fail(QStringLiteral("%1 takes a whole number of milliseconds from 1 to "
                                       "%2, not \"%3\"")
                            .arg(named(maxGapOption))
                            .arg(maxGapMs)
                            .arg(parser.value(maxGapOption)));
        // Milliseconds to microseconds: 250 becomes 250000. The largest, 86400000, becomes
        // 86400000000, which needs the 64 bits.
        maxGapUs = *ms * 1000;
    }
    if (parser.isSet(loopOption)) {
        const std::optional<qint64> n =
            WholeNumber::parse(parser.value(loopOption).toUtf8(), qint64(0), maxLoops);
        if (!n)
            return fail(QStringLiteral("%1 takes a number of times from 0 (endlessly) to %2, "
                                       "not \"%3\"")
                            .arg(named(loopOption))
                            .arg(maxLoops)
                            .arg(parser.value(loopOption)));
        // 0 is stored as it is and stands for endless play.
        replay->loops = *n;
    }
    if (parser.isSet(replayModeOption)) {
        const QString mode = parser.value(replayModeOption);
        if (mode != QLatin1String("own") && mode != QLatin1String("broadcast"))
            return fail(QStringLiteral("%1 takes own or broadcast, not \"%2\"")
                            .arg(named(replayModeOption), mode));
        // Only broadcast is written; "own" leaves the mode that ReplaySettings starts with.
        if (mode == QLatin1String("broadcast"))
            replay->mode = ReplaySettings::Mode::Broadcast;
    }

    // The file last: checking it reads all of it.
    replay->capture = CaptureFile::scan(file);
    if (!replay->capture.isValid())
        return fail(replay->capture.error());
    // Can be told only after the scan: a plain list has no recorded times that could be sped up or
    // have their gaps cut. --loop and --replay-mode remain allowed with it.
    if (!replay->capture.hasOffsets())
        for (const QCommandLineOption* option : {&speedOption, &maxGapOption})
            if (parser.isSet(*option))
                return fail(QStringLiteral("%1 goes with a capture, whose lines have their "
                                           "times; %2 is a plain list of lines, paced at "
                                           "--interval")
                                .arg(named(*option), file));
    // A client that joins a broadcast late needs to know where each part of a loop lies.
    QString why;
    // Needs the capture, the gap limit and the mode, so it comes after all of them. It can fail as
    // well, with its reason in `why`.
    std::optional<ReplayTimeline> timeline = ReplayTimeline::build(
        replay->capture, maxGapUs, replay->mode == ReplaySettings::Mode::Broadcast, why);
    if (!timeline)
        return fail(why);
    replay->timeline = *timeline;
    given.streams.replay = std::move(replay);
    return Outcome::Run;
}

// Returns nothing when the program is to go on, and 2 after a bad command line or variable. Help
// and version end the process from within.
std::optional<int> ProgramOptions::takeCommandLine(const QStringList& arguments) {
    const Outcome outcome = parse(arguments, QProcessEnvironment::systemEnvironment());
    // Told before the outcome is acted on, so the ignored words are reported even when the start
    // then fails. After an error in the middle of sorting, the list holds those met until then.
    if (!ignoredArguments.isEmpty())
        ProgramLog::error(QStringLiteral("ignoring arguments it does not know: ") +
                          ignoredArguments.join(u' '));
    switch (outcome) {
    // showHelp() and showVersion() do not return: they end the process with status 0.
    case Outcome::Help:
        parser.showHelp(0);
    case Outcome::HelpAll:
        // The toolkit adds its own options to the help only when it handles --help-all itself.
        parser.process(QStringList{arguments.value(0), QStringLiteral("--help-all")});
        parser.showHelp(0); // not reached
    case Outcome::Version:
        parser.showVersion();
    case Outcome::Error:
        ProgramLog::error(errorText);
        return 2;
    case Outcome::Run:
        break;
    }
    return std::nullopt;
}

#include "ProgramOptions.h"

#include "ControlServer.h"
#include "Datarate.h"
#include "FaultKinds.h"
#include "FaultRegistry.h"
#include "ProgramLog.h"
#include "ReplaySettings.h"
#include "SimpleServer.h"
#include "VirtualClock.h"
#include "WholeNumber.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace {

// The bounds of --lines and --duration.
constexpr qint64 maxRecordLines = 1000000000;
constexpr qint64 maxRecordSeconds = 365 * 86400;
// The bounds of --max-gap and --loop.
constexpr qint64 maxGapMs = 86400000;
constexpr qint64 maxLoops = 1000000000;

// The name an argument gives when it is read as an option, or empty for a plain argument.
QString optionName(const QString& argument) {
    if (!argument.startsWith(u'-') || argument.size() < 2)
        return {};
    const int dashes = argument.startsWith(QLatin1String("--")) ? 2 : 1;
    return argument.mid(dashes).section(u'=', 0, 0);
}

} // namespace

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
              "Take line commands on 127.0.0.1 port <port> (1 to 65535; 0 picks a free one and "
              "writes \"control on 127.0.0.1:PORT\" to standard output before the readiness "
              "line). Loopback only, and without authentication: every local user can use it. "
              "Commands: %1.")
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
                                 "order the lines are built (the default). own: every connection "
                                 "has a generator of its own, seeded with the seed, and receives "
                                 "what a lone first client of a fresh server receives."),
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
      streamport(SimpleServer::defaultPort), datarate(Datarate::startMs) {
    parser.setApplicationDescription(
        QStringLiteral("Streams paced synthetic sample lines to TCP clients. Once it listens, it "
                       "writes \"listening on 0.0.0.0:PORT\" to standard output.\nQt's own "
                       "options, such as -platform offscreen, apply as well."));
    // Like the toolkit's own options: -port works as --port does.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({portOption, intervalOption, pausedOption, controlPortOption, seedOption,
                       walksOption, clockOption, emitOption, faultOption, recordOption, outOption,
                       linesOption, durationOption, probeOption, replayOption, speedOption,
                       maxGapOption, loopOption, replayModeOption});
    parser.addOptions(extra);
}

ProgramOptions::Outcome ProgramOptions::parse(const QStringList& arguments) {
    ignoredarguments.clear();
    errortext.clear();

    // Unknown options stay ignored, as they always were: read once to learn them, then again
    // without them.
    QStringList known = arguments;
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty()) {
            errortext = parser.errorText();
            return Outcome::Error;
        }
        known.clear();
        bool onlyValues = false; // after "--" nothing is an option
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            const QString& argument = arguments.at(i);
            onlyValues = onlyValues || (i > 0 && argument == QLatin1String("--"));
            if (i > 0 && !onlyValues && unknown.contains(optionName(argument)))
                ignoredarguments << argument;
            else
                known << argument;
        }
        if (!parser.parse(known)) {
            errortext = parser.errorText();
            return Outcome::Error;
        }
    }
    ignoredarguments << parser.positionalArguments();

    if (parser.isSet(QStringLiteral("help")))
        return Outcome::Help;
    if (parser.isSet(QStringLiteral("help-all")))
        return Outcome::HelpAll;
    if (parser.isSet(QStringLiteral("version")))
        return Outcome::Version;
    if (const Outcome recording = parseRecording(); recording != Outcome::Run)
        return recording;

    const auto value = [this](const QCommandLineOption& option) {
        return parser.value(option).toUtf8();
    };
    // Names the option, what it takes and its range.
    const auto reject = [this](const QCommandLineOption& option, const char* what, qint64 min,
                               qint64 max) {
        errortext = QStringLiteral("--%1 takes %2 from %3 to %4, not \"%5\"")
                        .arg(option.names().first(), QLatin1String(what))
                        .arg(min)
                        .arg(max)
                        .arg(parser.value(option));
        return Outcome::Error;
    };
    constexpr int maxPort = 65535;
    if (parser.isSet(portOption)) {
        const std::optional<int> n = WholeNumber::parse(value(portOption), 0, maxPort);
        if (!n)
            return reject(portOption, "a port number", 0, maxPort);
        streamport = quint16(*n);
    }
    if (parser.isSet(intervalOption)) {
        const std::optional<int> n = Datarate::parse(value(intervalOption));
        if (!n)
            return reject(intervalOption, "a whole number of milliseconds", Datarate::minMs,
                          Datarate::maxMs);
        datarate = *n;
    }
    startpaused = parser.isSet(pausedOption);
    if (parser.isSet(controlPortOption)) {
        const std::optional<int> n = WholeNumber::parse(value(controlPortOption), 0, maxPort);
        if (!n)
            return reject(controlPortOption, "a port number", 0, maxPort);
        controlport = quint16(*n);
        // The second listener would fail to bind after the first one had started.
        if (controlport == streamport && streamport != 0) {
            errortext = QStringLiteral("--port and --control-port must name different ports, "
                                       "not both %1")
                            .arg(streamport);
            if (!parser.isSet(portOption))
                errortext += QStringLiteral(" (--port is %1 unless given)").arg(streamport);
            return Outcome::Error;
        }
    }
    if (const Outcome streams = parseStreamOptions(value); streams != Outcome::Run)
        return streams;
    if (const Outcome faults = parseFaults(); faults != Outcome::Run)
        return faults;
    if (const Outcome probe = parseProbe(arguments); probe != Outcome::Run)
        return probe;
    // Last: it reads the whole file once.
    return parseReplay();
}

template <typename Value> ProgramOptions::Outcome ProgramOptions::parseStreamOptions(Value value) {
    const auto fail = [this](const QString& text) {
        errortext = text;
        return Outcome::Error;
    };
    if (parser.isSet(seedOption)) {
        constexpr qint64 maxSeed = std::numeric_limits<quint32>::max();
        const std::optional<qint64> n = WholeNumber::parse(value(seedOption), qint64(0), maxSeed);
        if (!n)
            return fail(QStringLiteral("--seed takes a whole number from 0 to %1, not \"%2\"")
                            .arg(maxSeed)
                            .arg(parser.value(seedOption)));
        streamsettings.seed = quint32(*n);
    }
    if (parser.isSet(walksOption)) {
        const QString walks = parser.value(walksOption);
        if (walks != QLatin1String("shared") && walks != QLatin1String("own"))
            return fail(QStringLiteral("--walks takes shared or own, not \"%1\"").arg(walks));
        streamsettings.ownWalks = walks == QLatin1String("own");
    }
    if (parser.isSet(clockOption)) {
        const QString clock = parser.value(clockOption);
        const QString time = clock.section(u'=', 1);
        if (clock == QLatin1String("virtual"))
            streamsettings.virtualStartMs = VirtualClock::defaultStartMs;
        else if (clock.startsWith(QLatin1String("virtual=")))
            streamsettings.virtualStartMs = VirtualClock::parseTime(time);
        if (clock != QLatin1String("real") && !streamsettings.virtualStartMs)
            return fail(QStringLiteral("--clock takes real, virtual or virtual=TIME (TIME: %1), "
                                       "not \"%2\"")
                            .arg(QLatin1String(VirtualClock::timeForms()), clock));
    }
    if (parser.isSet(emitOption)) {
        constexpr qint64 maxEmit = 100000000;
        emitcount = WholeNumber::parse(value(emitOption), qint64(1), maxEmit);
        if (!emitcount)
            return fail(QStringLiteral("--emit takes a number of lines from 1 to %1, not \"%2\"")
                            .arg(maxEmit)
                            .arg(parser.value(emitOption)));
    }
    if (streamsettings.virtualStartMs && !controlport && !emitcount)
        return fail(QStringLiteral("--clock virtual needs --control-port: the clock moves only "
                                   "with the control channel's advance command"));
    return Outcome::Run;
}

ProgramOptions::Outcome ProgramOptions::parseFaults() {
    faultrequests.clear();
    const QStringList faults = parser.values(faultOption);
    if (faults.size() > FaultRegistry::maxArmed) {
        errortext =
            QStringLiteral("--fault can be given at most %1 times").arg(FaultRegistry::maxArmed);
        return Outcome::Error;
    }
    for (const QString& text : faults) {
        QByteArray why;
        std::optional<FaultRequest> request = FaultRequest::parse(text.toUtf8(), why);
        if (request && (request->target == FaultRequest::Target::Port ||
                        request->target == FaultRequest::Target::Number))
            why = "no client is connected at start, so aim it at all or next N, not a port";
        if (!request || !why.isEmpty()) {
            errortext = QStringLiteral("--fault \"%1\": %2").arg(text, QString::fromUtf8(why));
            return Outcome::Error;
        }
        faultrequests.push_back(*request);
    }
    return Outcome::Run;
}

ProgramOptions::Outcome ProgramOptions::parseRecording() {
    recordsettings.reset();
    const auto fail = [this](const QString& text) {
        errortext = text;
        return Outcome::Error;
    };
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
    if (!parser.isSet(outOption))
        return fail(QStringLiteral("--record needs --out FILE, the capture file to write"));
    const QString out = parser.value(outOption);
    if (out.isEmpty())
        return fail(QStringLiteral("--out takes the name of the capture file to write, not \"\""));
    if (QFileInfo(out).isDir())
        return fail(
            QStringLiteral("--out names a directory, \"%1\"; name a file to write").arg(out));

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
    recordsettings = settings;
    return Outcome::Run;
}

ProgramOptions::Outcome ProgramOptions::parseProbe(const QStringList& arguments) {
    probeport.reset();
    if (!parser.isSet(probeOption))
        return Outcome::Run;
    // The option takes no value of its own, so a port after it was read as a plain argument.
    const qsizetype end = arguments.contains(QLatin1String("--"))
                              ? arguments.indexOf(QLatin1String("--"))
                              : arguments.size();
    qsizetype at = -1;
    for (qsizetype i = 1; i < end; ++i) {
        if (arguments.at(i) == QLatin1String("--probe") ||
            arguments.at(i) == QLatin1String("-probe"))
            at = i;
    }
    const QString given = at >= 0 && at + 1 < end ? arguments.at(at + 1) : QString();
    if (!given.isEmpty() && !given.startsWith(u'-')) {
        ignoredarguments.removeOne(given);
        const std::optional<int> n = WholeNumber::parse(given.toUtf8(), 1, 65535);
        if (!n) {
            errortext = QStringLiteral("--probe takes a port number from 1 to 65535, not \"%1\"")
                            .arg(given);
            return Outcome::Error;
        }
        probeport = quint16(*n);
    } else if (controlport && *controlport != 0) {
        probeport = controlport;
    } else {
        errortext = QStringLiteral("--probe needs a port: give it one (--probe 4243) or the "
                                   "server's --control-port");
        return Outcome::Error;
    }
    return Outcome::Run;
}

ProgramOptions::Outcome ProgramOptions::parseReplay() {
    streamsettings.replay.reset();
    const auto fail = [this](const QString& text) {
        errortext = text;
        return Outcome::Error;
    };
    const QList<const QCommandLineOption*> replayOnly{&speedOption, &maxGapOption, &loopOption,
                                                      &replayModeOption};
    if (!parser.isSet(replayOption)) {
        for (const QCommandLineOption* option : replayOnly)
            if (parser.isSet(*option))
                return fail(
                    QStringLiteral("--%1 goes with --replay only").arg(option->names().first()));
        return Outcome::Run;
    }
    const QString file = parser.value(replayOption);
    if (file.isEmpty())
        return fail(QStringLiteral("--replay takes the name of a capture file, not \"\""));

    auto replay = std::make_shared<ReplaySettings>();
    if (parser.isSet(speedOption)) {
        const std::optional<ReplaySpeed> speed =
            ReplaySpeed::parse(parser.value(speedOption).toUtf8());
        if (!speed)
            return fail(
                QStringLiteral("--speed takes a decimal more than 0 and at most %1 (such as "
                               "0.5 or 2.5, at most %2 decimals), not \"%3\"")
                    .arg(ReplaySpeed::maxSpeed)
                    .arg(ReplaySpeed::maxDecimals)
                    .arg(parser.value(speedOption)));
        replay->speed = *speed;
    }
    std::optional<qint64> maxGapUs;
    if (parser.isSet(maxGapOption)) {
        const std::optional<qint64> ms =
            WholeNumber::parse(parser.value(maxGapOption).toUtf8(), qint64(1), maxGapMs);
        if (!ms)
            return fail(QStringLiteral("--max-gap takes a whole number of milliseconds from 1 to "
                                       "%1, not \"%2\"")
                            .arg(maxGapMs)
                            .arg(parser.value(maxGapOption)));
        maxGapUs = *ms * 1000;
    }
    if (parser.isSet(loopOption)) {
        const std::optional<qint64> n =
            WholeNumber::parse(parser.value(loopOption).toUtf8(), qint64(0), maxLoops);
        if (!n)
            return fail(QStringLiteral("--loop takes a number of times from 0 (endlessly) to %1, "
                                       "not \"%2\"")
                            .arg(maxLoops)
                            .arg(parser.value(loopOption)));
        replay->loops = *n;
    }
    if (parser.isSet(replayModeOption)) {
        const QString mode = parser.value(replayModeOption);
        if (mode != QLatin1String("own") && mode != QLatin1String("broadcast"))
            return fail(
                QStringLiteral("--replay-mode takes own or broadcast, not \"%1\"").arg(mode));
        if (mode == QLatin1String("broadcast"))
            replay->mode = ReplaySettings::Mode::Broadcast;
    }

    // The file last: checking it reads all of it.
    replay->capture = CaptureFile::scan(file);
    if (!replay->capture.isValid())
        return fail(replay->capture.error());
    if (!replay->capture.hasOffsets())
        for (const QCommandLineOption* option : {&speedOption, &maxGapOption})
            if (parser.isSet(*option))
                return fail(QStringLiteral("--%1 goes with a capture, whose lines have their "
                                           "times; %2 is a plain list of lines, paced at "
                                           "--interval")
                                .arg(option->names().first(), file));
    // A client that joins a broadcast late needs to know where each part of a loop lies.
    QString why;
    std::optional<ReplayTimeline> timeline = ReplayTimeline::build(
        replay->capture, maxGapUs, replay->mode == ReplaySettings::Mode::Broadcast, why);
    if (!timeline)
        return fail(why);
    replay->timeline = *timeline;
    streamsettings.replay = std::move(replay);
    return Outcome::Run;
}

std::optional<int> ProgramOptions::takeCommandLine(const QStringList& arguments) {
    const Outcome outcome = parse(arguments);
    if (!ignoredarguments.isEmpty())
        ProgramLog::error(QStringLiteral("ignoring arguments it does not know: ") +
                          ignoredarguments.join(u' '));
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
        ProgramLog::error(errortext);
        return 2;
    case Outcome::Run:
        break;
    }
    return std::nullopt;
}

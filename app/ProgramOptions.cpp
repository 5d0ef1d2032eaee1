#include "ProgramOptions.h"

#include "Datarate.h"
#include "ProgramLog.h"
#include "SimpleServer.h"
#include "WholeNumber.h"

namespace {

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
          QStringLiteral("Take line commands (pause, resume, rate MS, status, quit) on "
                         "127.0.0.1 port <port> (1 to 65535). Loopback only, and without "
                         "authentication: every local user can use it."),
          QStringLiteral("port")),
      streamport(SimpleServer::defaultPort), datarate(Datarate::startMs) {
    parser.setApplicationDescription(
        QStringLiteral("Streams paced synthetic sample lines to TCP clients. Once it listens, it "
                       "writes \"listening on 0.0.0.0:PORT\" to standard output.\nQt's own "
                       "options, such as -platform offscreen, apply as well."));
    // Like the toolkit's own options: -port works as --port does.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({portOption, intervalOption, pausedOption, controlPortOption});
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

    const auto value = [this](const QCommandLineOption& option) {
        return parser.value(option).toUtf8();
    };
    // Names the option, what it takes and its range.
    const auto reject = [this](const QCommandLineOption& option, const char* what, int min,
                               int max) {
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
        const std::optional<int> n = WholeNumber::parse(value(controlPortOption), 1, maxPort);
        if (!n)
            return reject(controlPortOption, "a port number", 1, maxPort);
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

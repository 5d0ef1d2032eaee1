#pragma once

#include "EnvironmentOptions.h"
#include "FaultRequest.h"
#include "RecordSettings.h"
#include "StreamSettings.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The program's own command-line options, and the same from the environment (ORVIX_SEED for
// --seed; the command line wins). The toolkit's options (-platform and the like) are taken out of
// the arguments by the window program's application object before these are read; the program
// without a window sets them aside.
class ProgramOptions {
public:
    enum class Outcome { Run, Help, HelpAll, Version, Error };

    // `extra`: options of a tool that runs the program's window and server (the benchmark
    // server), read beside the program's own; isSet() tells whether one was given.
    explicit ProgramOptions(const QList<QCommandLineOption>& extra = {});

    // Reads `arguments` (the program's name first), and the options `environment` holds for those
    // the arguments leave out. An argument beginning with "--" that names no option of ours nor
    // of the toolkit gives Error; other arguments that are neither options of ours nor values of
    // them are left aside in ignored(). A bad value gives Error and error().
    Outcome parse(const QStringList& arguments,
                  const QProcessEnvironment& environment = QProcessEnvironment());

    // For the program: parses with the process's environment, says on standard error what was
    // ignored or is wrong, and for
    // --help, --help-all or --version does what the toolkit does (standard output, or a message box
    // on Windows when there is no console) and ends the process with 0. Returns the exit status
    // when the program must not run (2 for a bad value).
    std::optional<int> takeCommandLine(const QStringList& arguments);

    quint16 port() const { return given.port; }
    int interval() const { return given.interval; }
    bool paused() const { return given.paused; }
    std::optional<quint16> controlPort() const { return given.controlPort; }
    // --listen: the one address to take clients on; without it, every address of both families.
    const std::optional<QHostAddress>& listenAddress() const { return given.listenAddress; }
    // --control-listen: the one address of the control channel; without it, the loopback.
    const std::optional<QHostAddress>& controlAddress() const { return given.controlAddress; }
    // How the streams draw their values and tell the time (--seed, --walks, --clock), and the
    // capture they replay instead (--replay and its options).
    const StreamSettings& streamSettings() const { return given.streams; }
    // --emit N: write N lines and exit instead of serving.
    std::optional<qint64> emitCount() const { return given.emitCount; }
    // --probe [PORT]: the control port to ask for its status, then exit instead of serving.
    std::optional<quint16> probePort() const { return given.probePort; }
    // The faults to arm before any client is accepted, in the order given.
    const std::vector<FaultRequest>& faults() const { return given.faults; }
    // --record HOST:PORT --out FILE: record a source instead of serving.
    const std::optional<RecordSettings>& recording() const { return given.recording; }
    // --events FILE: where to record the server's events ("-": standard error).
    const std::optional<QString>& eventsFile() const { return given.eventsFile; }
    bool isSet(const QCommandLineOption& option) const { return parser.isSet(option); }
    // One line naming the option and what it accepts.
    const QString& error() const { return errorText; }
    const QStringList& ignored() const { return ignoredArguments; }

private:
    // The steps of parse(), in their order.
    // Refuses an unknown "--" option, sets Qt's and other unknown arguments aside, and gives the
    // rest to the parser.
    Outcome sortArguments(const QStringList& arguments);
    // Ends parse() on a "--" option nobody knows, naming the nearest one where one is close.
    Outcome refuseUnknown(const QString& name);
    // --record and the options that go with it, and only with it.
    Outcome parseRecording();
    // Reads the environment's options for those the command line leaves out, unless the
    // command line asks for something other than serving.
    Outcome takeEnvironment(const QProcessEnvironment& environment, const QStringList& arguments);
    // --port and --listen.
    Outcome parseListening();
    // --interval and --paused.
    Outcome parseOperatorSettings();
    // --control-port and --control-listen.
    Outcome parseControl();
    // The options of the streams, once the others are read.
    Outcome parseStreamOptions();
    // --events and its file.
    Outcome parseEvents();
    // --fault, given any number of times.
    Outcome parseFaults();
    // --probe and the port after it, taken back from the ignored arguments.
    Outcome parseProbe(const QStringList& arguments);
    // --replay and the options that go with it; checks the capture.
    Outcome parseReplay();

    // The option as the user gave it, for messages: "--seed", or "ORVIX_SEED" when its value
    // came from the environment.
    QString named(const QCommandLineOption& option) const;
    // The option with a value, as given: "--clock virtual" or "ORVIX_CLOCK=virtual".
    QString named(const QCommandLineOption& option, const QString& value) const;
    // Ends a step with `text` as the error.
    Outcome fail(const QString& text);
    // Ends a step with an error naming the option, what it takes and its range.
    Outcome reject(const QCommandLineOption& option, const char* what, qint64 min, qint64 max);
    // The options given as a variable, with how each is spelled there.
    std::vector<EnvironmentOptions::Option> environmentOptions() const;
    // The program's own options, in the order --help lists them.
    std::vector<const QCommandLineOption*> ownOptions() const;
    // The names of every option of ours and of those of `extra`, without dashes; and whether
    // the named one takes a value.
    QStringList ownNames() const;
    bool takesValue(const QString& name) const;

    QCommandLineParser parser;
    QCommandLineOption portOption;
    QCommandLineOption intervalOption;
    QCommandLineOption pausedOption;
    QCommandLineOption controlPortOption;
    QCommandLineOption seedOption;
    QCommandLineOption walksOption;
    QCommandLineOption clockOption;
    QCommandLineOption emitOption;
    QCommandLineOption faultOption;
    QCommandLineOption recordOption;
    QCommandLineOption outOption;
    QCommandLineOption linesOption;
    QCommandLineOption durationOption;
    QCommandLineOption probeOption;
    QCommandLineOption listenOption;
    QCommandLineOption controlListenOption;
    QCommandLineOption eventsOption;
    QCommandLineOption replayOption;
    QCommandLineOption speedOption;
    QCommandLineOption maxGapOption;
    QCommandLineOption loopOption;
    QCommandLineOption replayModeOption;
    QList<QCommandLineOption> extraOptions;

    // What the options give, read by the accessors above.
    struct Given {
        quint16 port = 0; // the server's default, set by the constructor
        int interval = 0; // the window's start value, likewise
        bool paused = false;
        std::optional<quint16> controlPort;
        std::vector<FaultRequest> faults;
        StreamSettings streams;
        std::optional<qint64> emitCount;
        std::optional<RecordSettings> recording;
        std::optional<quint16> probePort;
        std::optional<QString> eventsFile;
        std::optional<QHostAddress> listenAddress;
        std::optional<QHostAddress> controlAddress;
    } given;
    QString errorText;
    QStringList ignoredArguments;
    QStringList fromEnvironment; // the options whose value a variable gave
};

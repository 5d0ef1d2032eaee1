#pragma once

#include "FaultRequest.h"
#include "RecordSettings.h"
#include "StreamSettings.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The program's own command-line options. The toolkit's options (-platform and the like) are
// taken out of the arguments by the application object before these are read.
class ProgramOptions {
public:
    enum class Outcome { Run, Help, HelpAll, Version, Error };

    // `extra`: options of a tool that runs the program's window and server (the benchmark
    // server), read beside the program's own; isSet() tells whether one was given.
    explicit ProgramOptions(const QList<QCommandLineOption>& extra = {});

    // Reads `arguments` (the program's name first). Arguments that are neither options of ours
    // nor values of them are left aside in ignored(); a bad value gives Error and error().
    Outcome parse(const QStringList& arguments);

    // For the program: parses, says on standard error what was ignored or is wrong, and for
    // --help, --help-all or --version does what the toolkit does (standard output, or a message box
    // on Windows when there is no console) and ends the process with 0. Returns the exit status
    // when the program must not run (2 for a bad value).
    std::optional<int> takeCommandLine(const QStringList& arguments);

    quint16 port() const { return streamport; }
    int interval() const { return datarate; }
    bool paused() const { return startpaused; }
    std::optional<quint16> controlPort() const { return controlport; }
    // How the streams draw their values and tell the time (--seed, --walks, --clock), and the
    // capture they replay instead (--replay and its options).
    const StreamSettings& streams() const { return streamsettings; }
    // --emit N: write N lines and exit instead of serving.
    std::optional<qint64> emitCount() const { return emitcount; }
    // --probe [PORT]: the control port to ask for its status, then exit instead of serving.
    std::optional<quint16> probePort() const { return probeport; }
    // The faults to arm before any client is accepted, in the order given.
    const std::vector<FaultRequest>& faults() const { return faultrequests; }
    // --record HOST:PORT --out FILE: record a source instead of serving.
    const std::optional<RecordSettings>& recording() const { return recordsettings; }
    bool isSet(const QCommandLineOption& option) const { return parser.isSet(option); }
    // One line naming the option and what it accepts.
    const QString& error() const { return errortext; }
    const QStringList& ignored() const { return ignoredarguments; }

private:
    // The options of the streams, once the others are read; `value` gives an option's text.
    template <typename Value> Outcome parseStreamOptions(Value value);
    // --fault, given any number of times.
    Outcome parseFaults();
    // --record and the options that go with it, and only with it.
    Outcome parseRecording();
    // --probe and the port after it, taken back from the ignored arguments.
    Outcome parseProbe(const QStringList& arguments);
    // --replay and the options that go with it; checks the capture.
    Outcome parseReplay();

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
    QCommandLineOption replayOption;
    QCommandLineOption speedOption;
    QCommandLineOption maxGapOption;
    QCommandLineOption loopOption;
    QCommandLineOption replayModeOption;

    quint16 streamport;
    int datarate;
    bool startpaused = false;
    std::optional<quint16> controlport;
    std::vector<FaultRequest> faultrequests;
    StreamSettings streamsettings;
    std::optional<qint64> emitcount;
    std::optional<RecordSettings> recordsettings;
    std::optional<quint16> probeport;
    QString errortext;
    QStringList ignoredarguments;
};

#include "CaptureRecorder.h"
#include "ControlServer.h"
#include "EmittedStream.h"
#include "ProgramLog.h"
#include "ProgramOptions.h"
#include "ReadinessLine.h"
#include "ServerGui.h"
#include "SimpleServer.h"
#include "Startup.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv) {
    Startup startup(argc, argv);
    QApplication app(argc, argv);
    startup.applicationCreated();

    // The toolkit has taken its own options out by now.
    ProgramOptions options;
    if (const std::optional<int> status = options.takeCommandLine(QCoreApplication::arguments()))
        return *status;
    if (const std::optional<RecordSettings>& recording = options.recording())
        return CaptureRecorder(*recording).run();
    if (const std::optional<qint64> count = options.emitCount())
        return EmittedStream::write(*count, options.interval(), options.streams());

    ServerGui window(options.port(), options.interval(), options.paused(), options.streams());
    if (!window.server()->isListening()) {
        // Before any window is shown.
        ProgramLog::error(SimpleServer::bindFailureMessage(options.port()));
        return 1;
    }
    // Accepting happens only in the event loop, which has not run yet: every client, the very
    // first included, meets these.
    for (const FaultRequest& request : options.faults()) {
        QByteArray unused; // the options have ruled out what arming refuses
        window.server()->armFault(request, unused);
    }
    std::unique_ptr<ControlServer> control;
    if (const std::optional<quint16> controlPort = options.controlPort()) {
        control = std::make_unique<ControlServer>(*window.server());
        if (!control->listen(*controlPort)) {
            ProgramLog::error(ControlServer::bindFailureMessage(*controlPort));
            return 1;
        }
        window.connectControl(*control);
        if (*controlPort == 0) // the system chose: tell the script which
            ReadinessLine::announceControl(control->serverPort());
    }
    const quint16 port = window.server()->serverPort();
    ReadinessLine::announce(port);
    startup.listening(port);
    window.show();
    return app.exec();
}

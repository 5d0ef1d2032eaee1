// The program's own window and server, run headless, so that the benchmark can drive any period
// without a person at the spin box. Takes the program's options (--port, --interval, --paused)
// and writes its readiness line; runs until SIGINT or SIGTERM; with --gui-probe it then prints
// how late the GUI thread's event loop ran.

#include "EventLoopProbe.h"
#include "ProgramOptions.h"
#include "ReadinessLine.h"
#include "ServerCore.h"
#include "ServerGui.h"
#include "SimpleServer.h"
#include "Startup.h"

#include <QApplication>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    // Never a window, even where there is a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Started as the program starts, so that it paces the same way.
    Startup startup(argc, argv, Startup::Front::Window);
    QApplication app(argc, argv);
    startup.applicationCreated();

    const QCommandLineOption probeOption(
        QStringLiteral("gui-probe"),
        QStringLiteral("Measure how late the GUI thread's event loop runs (costs a little CPU)."));
    ProgramOptions options({probeOption});
    if (const std::optional<int> status = options.takeCommandLine(QCoreApplication::arguments()))
        return *status;
    if (options.controlPort()) {
        std::fprintf(stderr, "bench_server: no control channel here; run the program for it\n");
        return 2;
    }

    ServerCore::Options settings;
    settings.port = options.port();
    settings.interval = options.interval();
    settings.paused = options.paused();
    ServerCore core(settings);
    if (!core.isListening()) {
        std::fprintf(stderr, "bench_server: %s\n", qPrintable(core.bindFailureMessage()));
        return 1;
    }
    ServerGui window(core);
    ReadinessLine::announce(core.server().serverPort());
    window.show();
    std::unique_ptr<EventLoopProbe> probe;
    if (options.isSet(probeOption))
        probe = std::make_unique<EventLoopProbe>();

    const int rc = app.exec();
    if (probe) {
        std::printf("gui_late_p99_ms %.3f\n", probe->lateMs(0.99));
        std::printf("gui_late_max_ms %.3f\n", probe->lateMs(1.0));
        std::fflush(stdout);
    }
    return rc;
}

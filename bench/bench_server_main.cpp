// The program's own window and server, run headless with a chosen period, so that the
// benchmark can drive any period without a person at the spin box. Runs until SIGINT or
// SIGTERM; with --gui-probe it then prints how late the GUI thread's event loop ran.

#include "DescriptorLimit.h"
#include "EventLoopProbe.h"
#include "QuitOnSignal.h"
#include "ServerGui.h"
#include "SimpleServer.h"
#include "TimerResolution.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    // Started as the program starts, so that it paces the same way.
    TimerResolution::raise();
    DescriptorLimit::raise();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption periodOption(
        "period", "Line period in ms, 1 to 20000 (default: $ORVIX_BENCH_PERIOD, else 100).", "ms");
    const QCommandLineOption portOption("port", "TCP port (default 4242).", "port", "4242");
    const QCommandLineOption probeOption(
        "gui-probe", "Measure how late the GUI thread's event loop runs (costs a little CPU).");
    parser.addOption(periodOption);
    parser.addOption(portOption);
    parser.addOption(probeOption);
    parser.process(app);

    bool ok = true;
    int period = 100;
    if (parser.isSet(periodOption))
        period = parser.value(periodOption).toInt(&ok);
    else if (!qEnvironmentVariableIsEmpty("ORVIX_BENCH_PERIOD"))
        period = qEnvironmentVariableIntValue("ORVIX_BENCH_PERIOD", &ok);
    const uint port = parser.value(portOption).toUInt();
    if (!ok || period < 1 || period > 20000 || port == 0 || port > 65535) {
        std::fprintf(stderr, "bench_server: period must be 1..20000 ms and port 1..65535\n");
        return 2;
    }

    QuitOnSignal quitOnSignal;
    ServerGui window(static_cast<quint16>(port));
    if (!window.server()->isListening()) {
        qWarning("%s", qPrintable(SimpleServer::bindFailureMessage(static_cast<quint16>(port))));
        return 1;
    }
    // The same slot the window's spin box drives.
    window.server()->setdatarate(period);
    window.show();
    std::unique_ptr<EventLoopProbe> probe;
    if (parser.isSet(probeOption))
        probe = std::make_unique<EventLoopProbe>();

    const int rc = app.exec();
    if (probe) {
        std::printf("gui_late_p99_ms %.3f\n", probe->lateMs(0.99));
        std::printf("gui_late_max_ms %.3f\n", probe->lateMs(1.0));
        std::fflush(stdout);
    }
    return rc;
}

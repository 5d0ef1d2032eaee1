#include "ControlServer.h"
#include "DescriptorLimit.h"
#include "HeadlessStart.h"
#include "ProgramOptions.h"
#include "QuitOnSignal.h"
#include "ReadinessLine.h"
#include "ServerGui.h"
#include "TimerResolution.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv) {
    TimerResolution::raise();
    DescriptorLimit::raise();
    const HeadlessStart start = HeadlessStart::choose(argc, argv);
    QApplication app(argc, argv);
    // Lets desktops match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("orvix-test-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVIX_VERSION));

    // The toolkit has taken its own options out by now.
    ProgramOptions options;
    if (const std::optional<int> status = options.takeCommandLine(QCoreApplication::arguments()))
        return *status;

    QuitOnSignal quitOnSignal;
    ServerGui window(options.port(), options.interval(), options.paused());
    if (!window.server()->isListening()) {
        qWarning("%s", qPrintable(SimpleServer::bindFailureMessage(options.port())));
        return 1;
    }
    std::unique_ptr<ControlServer> control;
    if (const std::optional<quint16> port = options.controlPort()) {
        control = std::make_unique<ControlServer>(*window.server());
        if (!control->listen(*port)) {
            qWarning("%s", qPrintable(ControlServer::bindFailureMessage(*port)));
            return 1;
        }
        window.connectControl(*control);
    }
    const quint16 port = window.server()->serverPort();
    ReadinessLine::announce(port);
    start.announce(port);
    window.show();
    return app.exec();
}

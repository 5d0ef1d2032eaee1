#include "ProgramOptions.h"
#include "ServerCore.h"
#include "ServerGui.h"
#include "ServerStart.h"
#include "Startup.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv) {
    Startup startup(argc, argv, Startup::Front::Window);
    QApplication app(argc, argv);
    startup.applicationCreated();
    // Lets desktops match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("orvix-test-server"));

    // The toolkit has taken its own options out by now.
    ProgramOptions options;
    if (const std::optional<int> status = options.takeCommandLine(QCoreApplication::arguments()))
        return *status;
    if (const std::optional<int> status = ServerStart::runInstead(options))
        return *status;

    int status = 0;
    const std::unique_ptr<ServerCore> core = ServerStart::start(options, status);
    if (!core)
        return status; // before any window is shown
    ServerGui window(*core);
    ServerStart::announce(*core, options);
    startup.listening(core->server().serverPort());
    window.show();
    return app.exec();
}

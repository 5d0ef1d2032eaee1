// The program without a window, for CI and containers: the same options, control channel,
// streams and exit statuses as the window program, on Qt Core and Qt Network alone.

#include "ProgramOptions.h"
#include "ServerCore.h"
#include "ServerStart.h"
#include "Startup.h"

#include <QCoreApplication>

#include <memory>

int main(int argc, char** argv) {
    Startup startup(argc, argv, Startup::Front::Headless);
    QCoreApplication app(argc, argv);
    startup.applicationCreated();

    ProgramOptions options;
    if (const std::optional<int> status = options.takeCommandLine(QCoreApplication::arguments()))
        return *status;
    if (const std::optional<int> status = ServerStart::runInstead(options))
        return *status;

    int status = 0;
    const std::unique_ptr<ServerCore> core = ServerStart::start(options, status);
    if (!core)
        return status;
    QObject::connect(core.get(), &ServerCore::quitRequested, &app, &QCoreApplication::quit);
    ServerStart::announce(*core, options);
    return app.exec();
}

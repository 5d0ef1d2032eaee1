#include "ProgramLog.h"
#include "ServerGui.h"
#include "SimpleServer.h"
#include "Startup.h"

#include <QApplication>

int main(int argc, char** argv) {
    Startup startup(argc, argv);
    QApplication app(argc, argv);
    startup.applicationCreated();

    const quint16 port = SimpleServer::defaultPort;
    ServerGui window(port);
    if (!window.server()->isListening()) {
        // Before any window is shown.
        qCWarning(lcProgram).noquote() << SimpleServer::bindFailureMessage(port);
        return 1;
    }
    startup.listening(window.server()->serverPort());
    window.show();
    return app.exec();
}

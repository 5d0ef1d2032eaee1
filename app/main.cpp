#include "DescriptorLimit.h"
#include "HeadlessStart.h"
#include "QuitOnSignal.h"
#include "ServerGui.h"
#include "TimerResolution.h"

#include <QApplication>

int main(int argc, char** argv) {
    TimerResolution::raise();
    DescriptorLimit::raise();
    const HeadlessStart start = HeadlessStart::choose(argc, argv);
    QApplication app(argc, argv);
    // Lets desktops match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("orvix-test-server"));
    QuitOnSignal quitOnSignal;
    ServerGui window; // ends the process with status 1 if the port is taken
    start.announce();
    window.show();
    return app.exec();
}

#include "DescriptorLimit.h"
#include "QuitOnSignal.h"
#include "ServerGui.h"
#include "TimerResolution.h"

#include <QApplication>

int main(int argc, char** argv) {
    TimerResolution::raise();
    DescriptorLimit::raise();
    QApplication app(argc, argv);
    // Lets desktops match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("orvix-test-server"));
    QuitOnSignal quitOnSignal;
    ServerGui window;
    window.show();
    return app.exec();
}

#include "DescriptorLimit.h"
#include "QuitOnSignal.h"
#include "ServerGui.h"
#include "TimerResolution.h"

#include <QApplication>

int main(int argc, char** argv) {
    TimerResolution::raise();
    DescriptorLimit::raise();
    QApplication app(argc, argv);
    QuitOnSignal quitOnSignal;
    ServerGui window;
    window.show();
    return app.exec();
}

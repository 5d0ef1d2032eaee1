#include "Startup.h"

#include "DescriptorLimit.h"
#include "ProgramVersion.h"
#include "QtRemarkFilter.h"
#include "QuitOnSignal.h"
#include "TimerResolution.h"

#include <QGuiApplication>

namespace {

HeadlessStart prepareProcess(int argc, char** argv) {
    TimerResolution::raise();
    QtRemarkFilter::install();
    DescriptorLimit::raise();
    QuitOnSignal::ignoreBrokenPipe();
    return HeadlessStart::choose(argc, argv);
}

} // namespace

Startup::Startup(int argc, char** argv) : headless(prepareProcess(argc, argv)) {}

void Startup::applicationCreated() {
    QCoreApplication::setApplicationVersion(QString::fromLatin1(ProgramVersion::text));
    // Lets desktops match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("orvix-test-server"));
    new QuitOnSignal(QCoreApplication::instance()); // lives as long as the application object
}

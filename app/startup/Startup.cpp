#include "Startup.h"

#include "DescriptorLimit.h"
#include "ProgramVersion.h"
#include "QtRemarkFilter.h"
#include "QuitOnSignal.h"
#include "TimerResolution.h"

#include <QCoreApplication>

namespace {

HeadlessStart prepareProcess(int argc, char** argv, Startup::Front front) {
    TimerResolution::raise();
    QtRemarkFilter::install();
    DescriptorLimit::raise();
    QuitOnSignal::ignoreBrokenPipe();
    // The program without a window needs no platform and says nothing about one.
    return front == Startup::Front::Window ? HeadlessStart::choose(argc, argv)
                                           : HeadlessStart::none();
}

} // namespace

Startup::Startup(int argc, char** argv, Front front)
    : headless(prepareProcess(argc, argv, front)) {}

void Startup::applicationCreated() {
    QCoreApplication::setApplicationVersion(QString::fromLatin1(ProgramVersion::text));
    new QuitOnSignal(QCoreApplication::instance()); // lives as long as the application object
}

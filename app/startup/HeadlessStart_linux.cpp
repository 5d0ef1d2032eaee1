/*
 * Selects the offscreen platform through the environment, which the toolkit reads while the
 * application object is created, when needed() says so.
 */
#include "HeadlessStart.h"

HeadlessStart HeadlessStart::choose(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!needed(arguments, QProcessEnvironment::systemEnvironment()))
        return HeadlessStart(false);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return HeadlessStart(true);
}

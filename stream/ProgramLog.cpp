/*
 * Defines the logging category, and an error writer that bypasses it by using stdio.
 */
#include "ProgramLog.h"

#include <QCoreApplication>

#include <cstdio>

Q_LOGGING_CATEGORY(lcProgram, "orvix")

void ProgramLog::error(const QString& text) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(text));
    std::fflush(stderr);
}

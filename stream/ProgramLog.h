#pragma once

#include <QLoggingCategory>
#include <QString>

// The category of the program's own warnings, "orvix". Like the toolkit's own categories it
// can be switched off, for example with QT_LOGGING_RULES="orvix.warning=false".
Q_DECLARE_LOGGING_CATEGORY(lcProgram)

namespace ProgramLog {

// A line the program must not lose, such as the reason it ends or what it made of its command
// line: "<program name>: <text>" on standard error, flushed at once, whatever the logging rules
// say.
void error(const QString& text);

} // namespace ProgramLog

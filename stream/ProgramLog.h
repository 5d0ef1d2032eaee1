#pragma once

#include <QLoggingCategory>

// The category of the program's own warnings, "orvix". Like the toolkit's own categories it
// can be switched off, for example with QT_LOGGING_RULES="orvix.warning=false".
Q_DECLARE_LOGGING_CATEGORY(lcProgram)

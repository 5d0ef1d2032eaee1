/*
 * Puts filter() in front of the message handler installed before it, which receives whatever
 * drops() does not claim.
 */
#include "QtRemarkFilter.h"

namespace {

QtMessageHandler previous = nullptr;

void filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!QtRemarkFilter::drops(type, message))
        previous(type, context, message);
}

} // namespace

void QtRemarkFilter::install() {
    // Installing twice would make filter() its own predecessor, calling itself without end.
    if (!previous)
        previous = qInstallMessageHandler(filter);
}

bool QtRemarkFilter::drops(QtMsgType type, const QString& message) {
    return type == QtWarningMsg &&
           (message.startsWith(
                QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to ")) ||
            message == QLatin1String("This plugin does not support propagateSizeHints()"));
}

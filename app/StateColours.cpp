#include "StateColours.h"

#include <QColor>

namespace {

bool isDark(const QColor& background) {
    return background.lightnessF() < 0.5;
}

} // namespace

QString StateColours::version(const QColor& background) {
    return isDark(background) ? QStringLiteral("#7AA7FF") : QStringLiteral("#0000CC");
}

QString StateColours::opened(const QColor& background) {
    // #009900, the old green, reaches only 3.8:1 on white.
    return isDark(background) ? QStringLiteral("#33CC33") : QStringLiteral("#007A00");
}

QString StateColours::closed(const QColor& background) {
    return isDark(background) ? QStringLiteral("#FF6666") : QStringLiteral("#AA0000");
}

QString StateColours::fault(const QColor& background) {
    // Orange, apart from the green and red of the connections' own notices.
    return isDark(background) ? QStringLiteral("#FFA64D") : QStringLiteral("#994C00");
}

QString StateColours::pressed(const QColor& window) {
    return version(window);
}

QString StateColours::pressedText(const QColor& window) {
    return isDark(window) ? QStringLiteral("#000000") : QStringLiteral("#FFFFFF");
}

#pragma once

#include <QString>

class QColor;

// Colours of the words that mark state in the window's rich texts (the version, "opened",
// "closed", the kind of a fault that fired), chosen for the background they are drawn on: the
// classic dark shades read on a light theme, lighter ones on a dark theme, each at a contrast of at
// least 4.5:1.
class StateColours {
public:
    static QString version(const QColor& background);
    static QString opened(const QColor& background);
    static QString closed(const QColor& background);
    static QString fault(const QColor& background);
    // The face of a button held pressed (Pause), standing out from the window at 3:1 or more,
    // and the colour of its text on that face (4.5:1 or more).
    static QString pressed(const QColor& window);
    static QString pressedText(const QColor& window);
};

#pragma once

#include <QString>
#include <QtGlobal>

// Keeps two remarks of the toolkit's off standard error, so that what is there is the
// program's own lines: that XDG_RUNTIME_DIR is not set (usual over SSH and in CI; the program
// keeps nothing in a runtime directory) and that the offscreen platform cannot pass a window's
// size hints on (it has no window manager to pass them to). Every other message goes where it
// went before, the toolkit's other warnings included.
class QtRemarkFilter {
public:
    // Before the application object: the first remark comes while it is created.
    static void install();

    // True for exactly those two remarks.
    static bool drops(QtMsgType type, const QString& message);
};

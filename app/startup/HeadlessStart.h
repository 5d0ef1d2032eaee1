#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

// Lets the program start where there is no screen, for example over SSH. There the toolkit's
// default platform finds no display and aborts the process; when nobody chose a platform, the
// program runs with the offscreen platform instead and says so once it listens.
class HeadlessStart {
public:
    // Decides for this process and, when it goes headless, selects the offscreen platform.
    // Must run before the application object is created. Only on Linux: elsewhere the
    // platform's own window system is always there.
    static HeadlessStart choose(int argc, char** argv);
    // For a program that never has a window.
    static HeadlessStart none() { return HeadlessStart(false); }

    // True when no platform was chosen (no `-platform` argument, no QT_QPA_PLATFORM) and there
    // is no display to connect to (no `-display` argument, DISPLAY, WAYLAND_DISPLAY or
    // WAYLAND_SOCKET). `arguments` start with the program name, as argv does.
    static bool needed(const QStringList& arguments, const QProcessEnvironment& environment);

    // The line written to standard error by announce(), for clients on TCP `port`.
    static QByteArray notice(quint16 port);

    // Tells the operator, on standard error, that the program runs without a window, when it
    // does; call once the server listens on `port`.
    void announce(quint16 port) const;

private:
    explicit HeadlessStart(bool headless) : active(headless) {}

    bool active;
};

#pragma once

#include <QProcess>
#include <QStringList>

#include <memory>
#include <utility>

// Runs the built program as a child process, headless.
class ServerProcess {
public:
    // What a test that needs port 4242 says, at once, when something else holds the port (most
    // likely the user's own server): it would otherwise test that server's stream.
    static constexpr const char* port4242InUse =
        "port 4242 is in use: stop the running server first";
    // True if nothing holds 4242, so that the program started next is the one that listens.
    static bool port4242Free();

    // Starts it with `-platform offscreen` plus `args` and waits until it listens on 4242.
    // A `descriptorLimit` > 0 caps the child's open descriptors (soft and hard limit; POSIX
    // only).
    // Returns null, with a warning, if 4242 was already taken, and if it did not start or never
    // listened.
    static std::unique_ptr<QProcess> start(const QStringList& args = {},
                                           unsigned descriptorLimit = 0);
    // Starts it without waiting for anything.
    static void startOnly(QProcess& process, const QStringList& args = {});
    // Starts it with exactly `args`, in the process's own environment, without waiting.
    static void startAsGiven(QProcess& process, const QStringList& args);
    // Waits until the started program listens on 4242; false if it ended or took too long.
    static bool waitUntilListening(QProcess& process);
    // Waits up to 10 s for the program to end: true if it ended by itself with status 0,
    // otherwise false with a warning that says how it ended.
    static bool stoppedWithStatus0(QProcess& process);

    // Waits for the line the program writes to standard output once it listens and returns the
    // port it names; 0 if the program ended, took too long or wrote anything else first.
    static quint16 waitForReadiness(QProcess& process);
    // The same for the line "control on 127.0.0.1:PORT" (--control-port 0), which comes first.
    static quint16 waitForControlLine(QProcess& process);
    // The next line on standard output without its line end; empty if the program ended or took
    // too long.
    static QByteArray waitForLine(QProcess& process);
    // A TCP port on 127.0.0.1 that was free a moment ago.
    static quint16 freeLoopbackPort();

    // The ways the platform asks a program to stop, by name: SIGTERM and SIGINT; on Windows,
    // Ctrl+Break in the console that the program shares with the test.
    static QList<std::pair<QByteArray, int>> stopRequests();
    static bool requestStop(const QProcess& process, int request);

    // True once something listens on TCP 4242. Asked of the system's connection table rather
    // than by connecting, so that the first client of a test is the server's first client.
    static bool listeningOn4242();

private:
    // The port at the end of the next line on standard output, which must begin with `before`.
    static quint16 waitForPortLine(QProcess& process, const char* before);
};

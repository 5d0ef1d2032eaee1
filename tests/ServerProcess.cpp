#include "ServerProcess.h"

#include "RawSocket.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which it needs.
#include <iphlpapi.h>

#include <vector>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

void ServerProcess::startOnly(QProcess& process, const QStringList& args) {
    startAsGiven(process, QStringList{"-platform", "offscreen"} + args);
}

void ServerProcess::startAsGiven(QProcess& process, const QStringList& args) {
#ifdef Q_OS_WIN
    // A group of its own, so that a console event can be aimed at the program alone; and a
    // console for it to join, as one started from a command prompt would.
    if (!::GetConsoleWindow())
        ::AllocConsole();
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* a) { a->flags |= CREATE_NEW_PROCESS_GROUP; });
#endif
    process.start(QStringLiteral(ORVIX_SERVER_BINARY), args);
}

bool ServerProcess::port4242Free() {
    if (listeningOn4242())
        return false;
    // Also what the program's own listen would meet (a listener on another address, say).
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, 4242);
}

std::unique_ptr<QProcess> ServerProcess::start(const QStringList& args, unsigned descriptorLimit) {
    if (!port4242Free()) {
        qWarning("%s", port4242InUse);
        return nullptr;
    }
    auto p = std::make_unique<QProcess>();
#ifndef Q_OS_WIN
    if (descriptorLimit)
        p->setChildProcessModifier([descriptorLimit] {
            // Descriptors the test runner left open would count against the limit, more on
            // one machine than another: the child keeps only its standard three (and what
            // closes on exec anyway).
            for (int fd = 3; fd < 1024; ++fd) {
                const int flags = ::fcntl(fd, F_GETFD);
                if (flags != -1 && !(flags & FD_CLOEXEC))
                    ::close(fd);
            }
            const rlimit limit{descriptorLimit, descriptorLimit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
#else
    Q_ASSERT(descriptorLimit == 0); // no such limit on Windows sockets
#endif
    startOnly(*p, args);
    if (!waitUntilListening(*p))
        return nullptr;
    return p;
}

bool ServerProcess::waitUntilListening(QProcess& process) {
    if (!process.waitForStarted(5000))
        return false;
    // Generous: a program started under Wine takes a few seconds.
    const bool listening = QTest::qWaitFor(
        [&] { return process.state() != QProcess::Running || listeningOn4242(); }, 20000);
    return listening && process.state() == QProcess::Running;
}

bool ServerProcess::stoppedWithStatus0(QProcess& process) {
    // It may have ended already, seen while a test ran the event loop.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(10000)) {
        qWarning("still running");
        return false;
    }
    if (process.error() == QProcess::FailedToStart) {
        qWarning("never started");
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        qWarning("ended by a signal or a crash");
        return false;
    }
    if (process.exitCode() != 0) {
        qWarning("ended with status %d", process.exitCode());
        return false;
    }
    return true;
}

quint16 ServerProcess::waitForReadiness(QProcess& process) {
    return waitForPortLine(process, "listening on 0.0.0.0:");
}

quint16 ServerProcess::waitForControlLine(QProcess& process) {
    return waitForPortLine(process, "control on 127.0.0.1:");
}

QByteArray ServerProcess::waitForLine(QProcess& process) {
    if (!process.waitForStarted(5000))
        return {};
    // Generous: a program started under Wine takes a few seconds.
    const bool lineOrEnd = QTest::qWaitFor(
        [&] { return process.canReadLine() || process.state() != QProcess::Running; }, 20000);
    if (!lineOrEnd || !process.canReadLine())
        return {};
    QByteArray line = process.readLine();
    line.chop(1); // the line feed
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

quint16 ServerProcess::waitForPortLine(QProcess& process, const char* before) {
    const QRegularExpression form(
        QStringLiteral("^%1(\\d+)$").arg(QRegularExpression::escape(QLatin1String(before))));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(waitForLine(process)));
    return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
}

quint16 ServerProcess::freeLoopbackPort() {
    return RawSocket::listenLoopback().localPort();
}

bool ServerProcess::listeningOn4242() {
    // On either family: the program listens on both where the machine has IPv6.
#ifdef Q_OS_WIN
    // The system's table of one family, in a buffer of the size it asks for.
    const auto table = [](auto get) {
        ULONG size = 0;
        std::vector<char> buffer;
        DWORD result;
        do {
            buffer.resize(size);
            result = get(buffer.data(), &size);
        } while (result == ERROR_INSUFFICIENT_BUFFER);
        if (result != NO_ERROR)
            buffer.clear();
        return buffer;
    };
    const std::vector<char> v4 = table([](char* b, ULONG* size) {
        return ::GetTcpTable(reinterpret_cast<PMIB_TCPTABLE>(b), size, FALSE);
    });
    if (!v4.empty()) {
        const auto* rows = reinterpret_cast<const MIB_TCPTABLE*>(v4.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i)
            if (rows->table[i].dwState == MIB_TCP_STATE_LISTEN &&
                ntohs(static_cast<u_short>(rows->table[i].dwLocalPort)) == 4242)
                return true;
    }
    const std::vector<char> v6 = table([](char* b, ULONG* size) {
        return ::GetTcp6Table(reinterpret_cast<PMIB_TCP6TABLE>(b), size, FALSE);
    });
    if (!v6.empty()) {
        const auto* rows = reinterpret_cast<const MIB_TCP6TABLE*>(v6.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i)
            if (rows->table[i].State == MIB_TCP_STATE_LISTEN &&
                ntohs(static_cast<u_short>(rows->table[i].dwLocalPort)) == 4242)
                return true;
    }
    return false;
#else
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> cols = line.simplified().split(' ');
            if (cols.size() > 3 && cols[1].endsWith(":1092") && cols[3] == "0A")
                return true;
        }
    }
    return false;
#endif
}

QList<std::pair<QByteArray, int>> ServerProcess::stopRequests() {
#ifdef Q_OS_WIN
    return {{"Ctrl+Break", CTRL_BREAK_EVENT}};
#else
    return {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
#endif
}

bool ServerProcess::requestStop(const QProcess& process, int request) {
#ifdef Q_OS_WIN
    return ::GenerateConsoleCtrlEvent(static_cast<DWORD>(request),
                                      static_cast<DWORD>(process.processId()));
#else
    return ::kill(static_cast<pid_t>(process.processId()), request) == 0;
#endif
}

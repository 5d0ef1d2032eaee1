#include "ServerProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <sys/resource.h>

void ServerProcess::startOnly(QProcess& process, const QStringList& args) {
    startAsGiven(process, QStringList{"-platform", "offscreen"} + args);
}

void ServerProcess::startAsGiven(QProcess& process, const QStringList& args) {
    process.start(QStringLiteral(ORVIX_SERVER_BINARY), args);
}

std::unique_ptr<QProcess> ServerProcess::start(const QStringList& args, unsigned descriptorLimit) {
    auto p = std::make_unique<QProcess>();
    if (descriptorLimit)
        p->setChildProcessModifier([descriptorLimit] {
            const rlimit limit{descriptorLimit, descriptorLimit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
    startOnly(*p, args);
    if (!waitUntilListening(*p))
        return nullptr;
    return p;
}

bool ServerProcess::waitUntilListening(QProcess& process) {
    if (!process.waitForStarted(5000))
        return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 && process.state() == QProcess::Running) {
        if (listeningOn4242())
            return true;
        QTest::qWait(50);
    }
    return false;
}

bool ServerProcess::listeningOn4242() {
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() > 3 && cols[1].endsWith(":1092") && cols[3] == "0A")
            return true;
    }
    return false;
}

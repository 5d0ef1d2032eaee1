// The window's connection log under a long run: lines added in bursts until 100,000, and what
// adding a line, the log's size and a resize with a repaint cost at each step. Prints
// `name value` lines. Run headless: bench_log -platform offscreen
#include "ConnectionLog.h"
#include "ServerCore.h"
#include "ServerGui.h"
#include "SimpleServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

// Resident memory of this process in KiB.
long residentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ServerCore::Options onAnyPort;
    onAnyPort.port = 0;
    ServerCore core(onAnyPort);
    ServerGui gui(core);
    gui.resize(400, 400);
    gui.show();
    QCoreApplication::processEvents();
    auto* log = gui.findChild<ConnectionLog*>();
    const int burst = 100;
    int added = 0;
    for (const int total : {1000, 10000, 20000, 50000, 100000}) {
        QElapsedTimer t;
        t.start();
        const int before = added;
        while (added < total) {
            for (const int end = added + burst; added < end; ++added)
                emit gui.server()->newConnect(quint16(added % 60000));
            QCoreApplication::processEvents();
        }
        const double usPerLine = t.nsecsElapsed() / 1e3 / (added - before);

        t.restart();
        gui.resize(gui.width() % 2 ? 400 : 401, 400);
        QCoreApplication::processEvents();
        log->viewport()->repaint();
        const double resizeMs = t.nsecsElapsed() / 1e6;

        std::printf("lines %d\n", total);
        std::printf("  us_per_line %.1f\n", usPerLine);
        std::printf("  blocks %d\n", log->document()->blockCount());
        std::printf("  characters %d\n", log->document()->characterCount());
        std::printf("  rss_kib %ld\n", residentKiB());
        std::printf("  resize_repaint_ms %.2f\n", resizeMs);
    }
    return 0;
}

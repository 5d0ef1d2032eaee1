#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <vector>

// Measures how responsive the GUI thread is: a 10 ms timer on its event loop records by how
// much each tick comes late. A window that is busy elsewhere shows as long delays.
class EventLoopProbe : public QObject {
    Q_OBJECT

public:
    explicit EventLoopProbe(QObject* parent = nullptr);

    // Lateness of the ticks so far, in ms, at quantile `q` (0..1); 0 before any tick.
    double lateMs(double q) const;

private:
    void onTick();

    static constexpr int intervalMs = 10;
    static constexpr std::size_t maxSamples = 1'000'000; // bounded memory on long runs

    QTimer timer;
    QElapsedTimer clock;
    qint64 lastNs = -1;
    std::vector<double> lateness;
};

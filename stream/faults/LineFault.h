#pragma once

#include <QtGlobal>

#include <atomic>

// One fault armed on the control channel, as the streams it targets apply it to their lines.
// The GUI thread arms and clears it; the streams read its settings and count what fired.
class LineFault {
public:
    // What each kind takes and does is in FaultKind's table.
    enum class Kind { Stall, Delay, Slice, Cut, Close, Reset, Drop, Dup, Corrupt, Garbage };
    static constexpr int kindCount = int(Kind::Garbage) + 1;

    struct Settings {
        Kind kind = Kind::Drop;
        qint64 ms = 0;         // stall (0: until cleared) and delay
        int jitterMs = 0;      // delay
        int bytes = 0;         // slice, cut (0: half the line) and garbage
        int gapUs = 1000;      // slice
        quint64 afterLine = 0; // the line it fires on, from 1; 0: the connection's next line
        double chance = 0;     // 0: once; otherwise at each line from then on with this chance
    };

    LineFault(int id, const Settings& settings) : faultNumber(id), given(settings) {}
    LineFault(const LineFault&) = delete;
    LineFault& operator=(const LineFault&) = delete;

    int id() const { return faultNumber; }
    const Settings& settings() const { return given; }

    bool isCleared() const { return cleared.load(); }
    void clear() { cleared.store(true); }
    quint64 timesFired() const { return fired.load(); }
    void countFired() { fired.fetch_add(1); }

private:
    const int faultNumber;
    const Settings given;
    std::atomic<bool> cleared{false};
    std::atomic<quint64> fired{0};
};

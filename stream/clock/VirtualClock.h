#pragma once

#include <QStringView>
#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

class ThreadWaker;

// The time of the streams when the clock is virtual: it stands still and moves only when told,
// so that a test decides when each line is due. Every stream reads it through a
// VirtualStreamClock of its own.
class VirtualClock {
public:
    // MJD 60000.5, 2023-02-25 12:00:00 UTC.
    static constexpr qint64 defaultStartMs = 1677326400000;

    explicit VirtualClock(qint64 startMs = defaultStartMs) : now(startMs) {}
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    // Whole milliseconds since 1970-01-01 UTC.
    qint64 nowMs() const { return now.load(); }
    // Moves the time on by `ms` and wakes every stream waiting for it; returns the new time.
    qint64 advance(qint64 ms);

    // A time as typed: ISO 8601 UTC ("2023-02-25T12:00:00Z", with up to 3 fraction digits) or a
    // Modified Julian Date ("60000.5", up to 8 decimals, rounded to the millisecond), from MJD 0
    // (1858-11-17T00:00:00Z) up to, not including, MJD 100000 (2132-09-01T00:00:00Z): the days a
    // line's five-digit stamp can show. Milliseconds since 1970, or nothing, with `problem` (when
    // given) saying what is wrong with it.
    static std::optional<qint64> parseTime(QStringView text, QString* problem = nullptr);
    // What parseTime() accepts, for error messages.
    static const char* timeForms();

    // A stream's sleep that advance() ends; the waker is told before the time is read, so that
    // an advance in between is never missed.
    void addWaiter(ThreadWaker& waker);
    void removeWaiter(ThreadWaker& waker);

private:
    std::atomic<qint64> now;
    std::mutex mutex; // guards waiters
    std::vector<ThreadWaker*> waiters;
};

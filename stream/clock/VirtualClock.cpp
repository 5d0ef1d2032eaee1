#include "VirtualClock.h"

#include "ThreadWaker.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr qint64 msPerDay = 86400000;
constexpr qint64 mjdOf1970 = 40587;
constexpr qint64 lastMjd = 99999; // five-digit day numbers keep the lines at their usual width

std::optional<qint64> parseMjd(QStringView text) {
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,5})(?:\\.([0-9]{1,9}))?$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const qint64 day = m.capturedView(1).toLongLong();
    if (day > lastMjd)
        return std::nullopt;
    qint64 fractionMs = 0;
    if (const QStringView digits = m.capturedView(2); !digits.isEmpty()) {
        qint64 scale = 1;
        for (qsizetype i = 0; i < digits.size(); ++i)
            scale *= 10;
        // Exact in integers: at most 999999999 * 86400000, well inside 64 bits.
        fractionMs = (digits.toLongLong() * msPerDay * 2 + scale) / (scale * 2);
    }
    return (day - mjdOf1970) * msPerDay + fractionMs;
}

std::optional<qint64> parseIso(QStringView text) {
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.(["
                       "0-9]{1,3}))?Z$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto field = [&m](int i) { return m.capturedView(i).toInt(); };
    const QDate date(field(1), field(2), field(3));
    QString ms = m.captured(7);
    ms = ms.leftJustified(3, u'0');
    const QTime time(field(4), field(5), field(6), ms.toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const qint64 at = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    // The same range as an MJD.
    if (at < -mjdOf1970 * msPerDay || at >= (lastMjd + 1 - mjdOf1970) * msPerDay)
        return std::nullopt;
    return at;
}

} // namespace

qint64 VirtualClock::advance(qint64 ms) {
    const qint64 after = now.fetch_add(ms) + ms;
    std::lock_guard<std::mutex> lock(mutex);
    for (ThreadWaker* waker : waiters)
        waker->wake();
    return after;
}

std::optional<qint64> VirtualClock::parseTime(QStringView text) {
    if (text.contains(u'T'))
        return parseIso(text);
    return parseMjd(text);
}

const char* VirtualClock::timeForms() {
    return "ISO 8601 UTC such as 2023-02-25T12:00:00Z, or an MJD such as 60000.5";
}

void VirtualClock::addWaiter(ThreadWaker& waker) {
    std::lock_guard<std::mutex> lock(mutex);
    waiters.push_back(&waker);
}

void VirtualClock::removeWaiter(ThreadWaker& waker) {
    std::lock_guard<std::mutex> lock(mutex);
    waiters.erase(std::remove(waiters.begin(), waiters.end(), &waker), waiters.end());
}

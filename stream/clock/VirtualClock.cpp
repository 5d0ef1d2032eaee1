/*
 * Holds a millisecond time that moves when advanced, and turns typed times into the same count
 * since 1970. An advance changes the atomic time first and then wakes the listed waiters under the
 * mutex. A stream that lists its waker before it reads the time therefore sees the new time or
 * gets the wake. Parsing touches none of that state: a refusal returns nothing, with a reason if
 * the caller asked for one.
 */
#include "VirtualClock.h"

#include "ThreadWaker.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr qint64 msPerDay = 86400000;
constexpr qint64 mjdOf1970 = 40587;
constexpr qint64 mjdEnd = 100000; // five-digit day numbers keep the lines at their usual width
constexpr int maxMjdDecimals = 8; // as many as a line's time stamp shows
// Negative, since MJD 0 lies before 1970; endMs is the first time past the range.
constexpr qint64 firstMs = -mjdOf1970 * msPerDay;
constexpr qint64 endMs = (mjdEnd - mjdOf1970) * msPerDay;

std::optional<qint64> failed(QString* problem, const QString& what) {
    if (problem)
        *problem = what;
    return std::nullopt;
}

QString range() {
    return QStringLiteral("from MJD 0 (1858-11-17T00:00:00Z) to MJD 99999.99999999 "
                          "(2132-08-31T23:59:59.999Z)");
}

std::optional<qint64> parseMjd(QStringView text, QString* problem) {
    static const QRegularExpression form(QStringLiteral("^([0-9]+)(?:\\.([0-9]+))?$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return failed(problem, QStringLiteral("neither ISO 8601 UTC nor an MJD"));
    const QStringView digits = m.capturedView(2);
    if (digits.size() > maxMjdDecimals)
        return failed(problem,
                      QStringLiteral("an MJD with at most %1 decimals").arg(maxMjdDecimals));
    const QStringView day = m.capturedView(1);
    // The length is tested first, so at most five digits are converted; it also refuses padded
    // days such as 060000.
    if (day.size() > 5 || day.toLongLong() >= mjdEnd)
        return failed(problem, QStringLiteral("out of range: the clock goes ") + range());
    qint64 fractionMs = 0;
    // For ".5" the scale is 10, and (5 * 86400000 * 2 + 10) / 20 gives 43200000 ms, noon. The
    // largest fraction, .99999999, gives 86399999 ms, so rounding never reaches the next day.
    if (!digits.isEmpty()) {
        qint64 scale = 1;
        for (qsizetype i = 0; i < digits.size(); ++i)
            scale *= 10;
        // Exact in integers: at most 99999999 * 86400000, well inside 64 bits; half a
        // millisecond rounds up.
        fractionMs = (digits.toLongLong() * msPerDay * 2 + scale) / (scale * 2);
    }
    return (day.toLongLong() - mjdOf1970) * msPerDay + fractionMs;
}

std::optional<qint64> parseIso(QStringView text, QString* problem) {
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.(["
                       "0-9]+))?Z$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return failed(problem, QStringLiteral("not ISO 8601 UTC such as 2023-02-25T12:00:00Z"));
    if (m.capturedView(7).size() > 3)
        return failed(problem, QStringLiteral("ISO 8601 with at most 3 fraction digits"));
    const auto field = [&m](int i) { return m.capturedView(i).toInt(); };
    const QDate date(field(1), field(2), field(3));
    QString ms = m.captured(7);
    // The digits are a fraction, so they are padded on the right: "5" means 500 ms, and no digits
    // mean 0.
    ms = ms.leftJustified(3, u'0');
    const QTime time(field(4), field(5), field(6), ms.toInt());
    // The pattern lets through any two digits; a month 13 or a second 60 is refused here.
    if (!date.isValid() || !time.isValid())
        return failed(problem, QStringLiteral("no such date or time of day"));
    const qint64 at = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    if (at < firstMs || at >= endMs)
        return failed(problem, QStringLiteral("out of range: the clock goes ") + range());
    return at;
}

} // namespace

qint64 VirtualClock::advance(qint64 ms) {
    // fetch_add returns the time before the move, so `ms` is added once more to give the time this
    // call led to.
    const qint64 after = now.fetch_add(ms) + ms;
    std::lock_guard<std::mutex> lock(mutex);
    for (ThreadWaker* waker : waiters)
        waker->wake();
    return after;
}

std::optional<qint64> VirtualClock::parseTime(QStringView text, QString* problem) {
    if (text.contains(u'T'))
        return parseIso(text, problem);
    return parseMjd(text, problem);
}

const char* VirtualClock::timeForms() {
    return "ISO 8601 UTC such as 2023-02-25T12:00:00Z (at most 3 fraction digits), or an MJD "
           "below 100000 such as 60000.5 (at most 8 decimals)";
}

// Only the address is kept, so the waker has to be removed before it is destroyed.
void VirtualClock::addWaiter(ThreadWaker& waker) {
    std::lock_guard<std::mutex> lock(mutex);
    waiters.push_back(&waker);
}

void VirtualClock::removeWaiter(ThreadWaker& waker) {
    std::lock_guard<std::mutex> lock(mutex);
    waiters.erase(std::remove(waiters.begin(), waiters.end(), &waker), waiters.end());
}

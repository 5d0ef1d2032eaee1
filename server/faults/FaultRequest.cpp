/*
 * Turns the words of a fault into settings and a target, and back into text. parse() looks up the
 * kind, then runs parseValue(), parseOptions() and parseTarget() in that order over one list of
 * words, with `at` as the shared position; each step stops at the first word it does not own and
 * leaves it to the next. The order matters, since an option's limit can depend on the value read
 * before it. The first step that fails sets the error and ends the parse, so a half-read request
 * is never returned.
 */
#include "FaultRequest.h"

#include "FaultKinds.h"
#include "WholeNumber.h"

#include <QRegularExpression>

#include <utility>

namespace {

constexpr qint64 maxAfter = 1000000000000000; // far beyond any stream's life
constexpr qint64 maxNext = 1000000;
constexpr qint64 maxConnectionNumber = 1000000000000000;

// A chance above 0 and at most 1, in plain decimals ("0.1", "1", ".25"), at most 15 decimals.
std::optional<double> chance(const QByteArray& text) {
    // The pattern alone would match an empty text, hence the separate test for one. Signs,
    // exponents and a bare trailing point ("1.") do not match; "0" and "1.5" do, and are refused
    // by the range check below.
    static const QRegularExpression form(QStringLiteral("^[0-9]{0,3}(\\.[0-9]{1,15})?$"));
    if (text.isEmpty() || !form.match(QString::fromLatin1(text)).hasMatch())
        return std::nullopt;
    const double p = text.toDouble();
    if (!(p > 0.0 && p <= 1.0))
        return std::nullopt;
    return p;
}

// A chance as chance() reads it back: plain decimals, never an exponent.
QByteArray chanceText(double p) {
    // 15 decimals are as many as chance() accepts. 0.1 gives "0.100000000000000" and ends as
    // "0.1"; 1 loses its zeros up to the point, then the point. The point also stops the loop
    // before it can eat zeros of the whole part.
    QByteArray text = QByteArray::number(p, 'f', 15);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text;
}

QByteArray range(qint64 min, qint64 max) {
    return QByteArray::number(min) + " to " + QByteArray::number(max);
}

} // namespace

QByteArray FaultRequest::grammar() {
    return "fault KIND [after=N] [p=P] [on all|PORT|n=K|next N], KIND one of: " +
           FaultKind::syntax();
}

std::optional<FaultRequest> FaultRequest::parse(const QByteArray& text, QByteArray& error) {
    // Splitting an empty text still gives one, empty, word, so first() is valid and the empty kind
    // gets its own message below.
    const QList<QByteArray> words = text.simplified().split(' ');
    const FaultKind* kind = FaultKind::named(words.first());
    if (!kind) {
        error = words.first().isEmpty() ? QByteArray("fault takes a kind; ")
                                        : "unknown fault kind \"" + words.first() + "\"; ";
        error += grammar();
        return std::nullopt;
    }
    FaultRequest request;
    request.settings.kind = kind->kind;
    // For "KIND 50 after=3 on next 2", `at` starts on "50", moves to "after=3" and then to "on",
    // where parseTarget() takes over.
    qsizetype at = 1;
    if (!request.parseValue(words, at, error) || !request.parseOptions(words, at, error) ||
        !request.parseTarget(words, at, error))
        return std::nullopt;
    return request;
}

bool FaultRequest::parseValue(const QList<QByteArray>& words, qsizetype& at, QByteArray& error) {
    const FaultKind& kind = FaultKind::of(settings.kind);
    // The position stays put, so a number given to a kind without a value is refused by
    // parseOptions() as unexpected.
    if (kind.value == FaultKind::Value::None)
        return true;
    const QByteArray word = at < words.size() ? words[at] : QByteArray();
    // An option or "on" in this place means the value was left out. An optional value then keeps
    // its default; a required one falls through to the error. A malformed word such as "abc"
    // counts as a value and is refused even where the value is optional.
    const bool looksLikeValue = !word.isEmpty() && !word.contains('=') && word != "on";
    if (!looksLikeValue && kind.value == FaultKind::Value::Optional)
        return true;
    const std::optional<qint64> n = WholeNumber::parse(word, kind.min, kind.max);
    if (!n) {
        error = QByteArray(kind.name) + " takes " + kind.valueName + " from " +
                range(kind.min, kind.max) +
                (word.isEmpty() ? QByteArray() : ", not \"" + word + "\"");
        return false;
    }
    ++at;
    if (kind.valueIsMs)
        settings.ms = *n;
    else
        settings.bytes = int(*n);
    // Only one of the two fields is set; text() picks the same one by valueIsMs.
    return true;
}

// Takes the options in whatever order they come, each at most once, and stops on "on" without
// passing it.
bool FaultRequest::parseOptions(const QList<QByteArray>& words, qsizetype& at, QByteArray& error) {
    const FaultKind& kind = FaultKind::of(settings.kind);
    bool hasOption = false, hasAfter = false, hasChance = false;
    for (; at < words.size() && words[at] != "on"; ++at) {
        const QByteArray& word = words[at];
        // The first '=' splits the word, so a further one stays in the value and fails there. A
        // word with no '=' or nothing before it fails the eq > 0 tests and ends in the last
        // branch.
        const qsizetype eq = word.indexOf('=');
        const QByteArray key = word.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : word.mid(eq + 1);
        const auto twice = [&](bool& seen) {
            // Marks the option as seen and tests what the flag was before, so only a second
            // occurrence is an error.
            if (!std::exchange(seen, true))
                return false;
            error = key + " given twice";
            return true;
        };
        if (eq > 0 && kind.option && key == kind.option) {
            if (twice(hasOption))
                return false;
            // A delay's jitter is at most the delay; a slice's gap has a range of its own.
            const bool jitter = kind.valueIsMs;
            // settings.ms is already final here, as parseValue() ran first: after a delay of 50, a
            // jitter of 50 is accepted and 51 is not.
            const qint64 max = jitter ? settings.ms : kind.optionMax;
            const std::optional<qint64> n = WholeNumber::parse(value, qint64(0), max);
            if (!n) {
                error =
                    key +
                    (jitter ? " takes ms from 0 up to the delay, " : " takes microseconds from ") +
                    range(0, max) + ", not \"" + value + "\"";
                return false;
            }
            (jitter ? settings.jitterMs : settings.gapUs) = int(*n);
        } else if (eq > 0 && key == "after") {
            if (twice(hasAfter))
                return false;
            // 0 is refused because text() takes an afterLine of 0 to mean that no option was
            // given.
            const std::optional<qint64> n = WholeNumber::parse(value, qint64(1), maxAfter);
            if (!n) {
                error = "after takes a line number from 1, not \"" + value + "\"";
                return false;
            }
            settings.afterLine = quint64(*n);
        } else if (eq > 0 && key == "p") {
            if (twice(hasChance))
                return false;
            const std::optional<double> p = chance(value);
            if (!p) {
                error =
                    "p takes a chance above 0 and at most 1, such as 0.1, not \"" + value + "\"";
                return false;
            }
            settings.chance = *p;
        } else {
            error = "unexpected \"" + word + "\" after " + kind.name + "; " + grammar();
            return false;
        }
    }
    return true;
}

bool FaultRequest::parseTarget(const QList<QByteArray>& words, qsizetype at, QByteArray& error) {
    // Past this test words[at] is "on", the only word at which parseOptions() stops early. Without
    // it the defaults stand: Target::All and a value of 0.
    if (at >= words.size())
        return true; // every connection
    const QByteArray what = at + 1 < words.size() ? words[at + 1] : QByteArray();
    // How many words follow `what`: 0 for "on 5000", 1 for "on next 3", and -1 when "on" is the
    // last word, which matches no branch. The test for exactly 1 also guards the access to
    // words[at + 2], and surplus words are refused.
    const qsizetype rest = words.size() - at - 2;
    std::optional<qint64> n;
    if (what == "all" && rest == 0) {
        target = Target::All;
    } else if (what == "next" && rest == 1 &&
               (n = WholeNumber::parse(words[at + 2], qint64(1), maxNext))) {
        target = Target::Next;
    } else if (what.startsWith("n=") && rest == 0 &&
               (n = WholeNumber::parse(what.mid(2), qint64(1), maxConnectionNumber))) {
        target = Target::Number;
    } else if (rest == 0 && (n = WholeNumber::parse(what, qint64(1), qint64(65535)))) {
        target = Target::Port;
    } else {
        error = "on takes all, a client port (1 to 65535), n=K (a connection's number, as "
                "clients and watch tell) or next N (N from 1 to " +
                QByteArray::number(maxNext) + ")";
        return false;
    }
    // `n` is set only by the branch that matched; "all" leaves it empty and stores 0.
    targetValue = n.value_or(0);
    return true;
}

QByteArray FaultRequest::text() const {
    const FaultKind& kind = FaultKind::of(settings.kind);
    QByteArray out = kind.name;
    const qint64 value = kind.valueIsMs ? settings.ms : settings.bytes;
    if (kind.value != FaultKind::Value::None && value > 0)
        out += ' ' + QByteArray::number(value);
    // The settings have the jitter and gap fields whatever the kind, so the kind decides which may
    // be written.
    if (settings.kind == LineFault::Kind::Delay && settings.jitterMs > 0)
        out += " jitter=" + QByteArray::number(settings.jitterMs);
    // Compared with the default rather than with 0, because gap=0 is a valid choice and must be
    // listed when it differs from the default.
    if (settings.kind == LineFault::Kind::Slice && settings.gapUs != LineFault::Settings().gapUs)
        out += " gap=" + QByteArray::number(settings.gapUs);
    if (settings.afterLine > 0)
        out += " after=" + QByteArray::number(settings.afterLine);
    if (settings.chance > 0)
        out += " p=" + chanceText(settings.chance);
    // The target is written even if the input left it out, so such a fault lists as "on all". With
    // no default case, the compiler can warn when a new Target is not handled.
    switch (target) {
    case Target::All:
        return out + " on all";
    case Target::Port:
        return out + " on " + QByteArray::number(targetValue);
    case Target::Number:
        return out + " on n=" + QByteArray::number(targetValue);
    case Target::Next:
        return out + " on next " + QByteArray::number(targetValue);
    }
    return out;
}

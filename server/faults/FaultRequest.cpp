#include "FaultRequest.h"

#include <QRegularExpression>

#include <utility>

namespace {

using Kind = LineFault::Kind;

// What each kind takes: an optional or required first value, and one option of its own.
struct KindForm {
    const char* name;
    Kind kind;
    enum { NoValue, OptionalValue, RequiredValue } value;
    const char* valueName; // as the error messages call it
    qint64 min, max;
    const char* option; // "jitter", "gap" or null
    qint64 optionMax;
};

constexpr KindForm kindForms[] = {
    {"stall", Kind::Stall, KindForm::OptionalValue, "a length in ms", 1, 86400000, nullptr, 0},
    {"delay", Kind::Delay, KindForm::RequiredValue, "a delay in ms", 1, 60000, "jitter", 60000},
    {"slice", Kind::Slice, KindForm::RequiredValue, "a piece size in bytes", 1, 65536, "gap",
     1000000},
    {"cut", Kind::Cut, KindForm::OptionalValue, "a number of bytes", 1, 65536, nullptr, 0},
    {"close", Kind::Close, KindForm::NoValue, nullptr, 0, 0, nullptr, 0},
    {"reset", Kind::Reset, KindForm::NoValue, nullptr, 0, 0, nullptr, 0},
    {"drop", Kind::Drop, KindForm::NoValue, nullptr, 0, 0, nullptr, 0},
    {"dup", Kind::Dup, KindForm::NoValue, nullptr, 0, 0, nullptr, 0},
    {"corrupt", Kind::Corrupt, KindForm::NoValue, nullptr, 0, 0, nullptr, 0},
    {"garbage", Kind::Garbage, KindForm::RequiredValue, "a number of bytes", 1, 65536, nullptr, 0},
};

constexpr qint64 maxAfter = 1000000000000000; // far beyond any stream's life
constexpr int maxNext = 1000000;

const KindForm* formOf(const QByteArray& name) {
    for (const KindForm& form : kindForms)
        if (name == form.name)
            return &form;
    return nullptr;
}

const KindForm& formOf(Kind kind) {
    for (const KindForm& form : kindForms)
        if (form.kind == kind)
            return form;
    return kindForms[0];
}

// A whole number from `min` to `max` in digits only.
std::optional<qint64> number(const QByteArray& text, qint64 min, qint64 max) {
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    const qint64 n = text.toLongLong();
    if (n < min || n > max)
        return std::nullopt;
    return n;
}

// A chance above 0 and at most 1, in plain decimals ("0.1", "1", ".25").
std::optional<double> chance(const QByteArray& text) {
    static const QRegularExpression form(QStringLiteral("^[0-9]{0,3}(\\.[0-9]{1,15})?$"));
    if (text.isEmpty() || !form.match(QString::fromLatin1(text)).hasMatch())
        return std::nullopt;
    const double p = text.toDouble();
    if (!(p > 0.0 && p <= 1.0))
        return std::nullopt;
    return p;
}

QByteArray range(qint64 min, qint64 max) {
    return QByteArray::number(min) + " to " + QByteArray::number(max);
}

} // namespace

const char* FaultRequest::kinds() {
    return "stall [MS], delay MS [jitter=J], slice B [gap=US], cut [B], close, reset, drop, dup, "
           "corrupt, garbage N";
}

QByteArray FaultRequest::grammar() {
    return QByteArray("fault KIND [after=N] [p=P] [on all|PORT|next N], KIND one of: ") + kinds();
}

std::optional<FaultRequest> FaultRequest::parse(const QByteArray& text, QByteArray& error) {
    const QList<QByteArray> words = text.simplified().split(' ');
    const KindForm* form = formOf(words.first());
    if (!form) {
        error = words.first().isEmpty() ? QByteArray("fault takes a kind; ")
                                        : "unknown fault kind \"" + words.first() + "\"; ";
        error += grammar();
        return std::nullopt;
    }
    FaultRequest request;
    request.settings.kind = form->kind;
    qsizetype i = 1;
    const auto next = [&]() -> QByteArray { return i < words.size() ? words[i] : QByteArray(); };

    if (form->value != KindForm::NoValue) {
        const QByteArray word = next();
        const bool looksLikeValue = !word.isEmpty() && !word.contains('=') && word != "on";
        if (looksLikeValue || form->value == KindForm::RequiredValue) {
            const std::optional<qint64> n = number(word, form->min, form->max);
            if (!n) {
                error = QByteArray(form->name) + " takes " + form->valueName + " from " +
                        range(form->min, form->max) +
                        (word.isEmpty() ? QByteArray() : ", not \"" + word + "\"");
                return std::nullopt;
            }
            ++i;
            if (form->kind == Kind::Stall || form->kind == Kind::Delay)
                request.settings.ms = *n;
            else
                request.settings.bytes = int(*n);
        }
    }

    bool hasOption = false, hasAfter = false, hasChance = false;
    for (; i < words.size() && words[i] != "on"; ++i) {
        const QByteArray& word = words[i];
        const qsizetype eq = word.indexOf('=');
        const QByteArray key = word.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : word.mid(eq + 1);
        const auto twice = [&](bool& seen) {
            if (!std::exchange(seen, true))
                return false;
            error = key + " given twice";
            return true;
        };
        if (eq > 0 && form->option && key == form->option) {
            if (twice(hasOption))
                return std::nullopt;
            const qint64 max = form->kind == Kind::Delay ? request.settings.ms : form->optionMax;
            const std::optional<qint64> n = number(value, 0, max);
            if (!n) {
                error = key + " takes " +
                        (form->kind == Kind::Delay ? "ms from 0 up to the delay, "
                                                   : "microseconds from ") +
                        range(0, max) + ", not \"" + value + "\"";
                return std::nullopt;
            }
            (form->kind == Kind::Delay ? request.settings.jitterMs : request.settings.gapUs) =
                int(*n);
        } else if (eq > 0 && key == "after") {
            if (twice(hasAfter))
                return std::nullopt;
            const std::optional<qint64> n = number(value, 1, maxAfter);
            if (!n) {
                error = "after takes a line number from 1, not \"" + value + "\"";
                return std::nullopt;
            }
            request.settings.afterLine = quint64(*n);
        } else if (eq > 0 && key == "p") {
            if (twice(hasChance))
                return std::nullopt;
            const std::optional<double> p = chance(value);
            if (!p) {
                error =
                    "p takes a chance above 0 and at most 1, such as 0.1, not \"" + value + "\"";
                return std::nullopt;
            }
            request.settings.chance = *p;
        } else {
            error = "unexpected \"" + word + "\" after " + form->name + "; " + grammar();
            return std::nullopt;
        }
    }

    if (i < words.size()) { // "on TARGET"
        const QByteArray target = i + 1 < words.size() ? words[i + 1] : QByteArray();
        const qsizetype rest = words.size() - i - 2;
        std::optional<qint64> n;
        if (target == "all" && rest == 0) {
            request.target = Target::All;
        } else if (target == "next" && rest == 1 && (n = number(words[i + 2], 1, maxNext))) {
            request.target = Target::Next;
            request.targetValue = int(*n);
        } else if (rest == 0 && (n = number(target, 1, 65535))) {
            request.target = Target::Port;
            request.targetValue = int(*n);
        } else {
            error = "on takes all, a client port (1 to 65535) or next N (N from 1 to " +
                    QByteArray::number(maxNext) + ")";
            return std::nullopt;
        }
    }
    return request;
}

QByteArray FaultRequest::text() const {
    const KindForm& form = formOf(settings.kind);
    QByteArray out = form.name;
    const qint64 value =
        settings.kind == Kind::Stall || settings.kind == Kind::Delay ? settings.ms : settings.bytes;
    if (form.value != KindForm::NoValue && value > 0)
        out += ' ' + QByteArray::number(value);
    if (settings.kind == Kind::Delay && settings.jitterMs > 0)
        out += " jitter=" + QByteArray::number(settings.jitterMs);
    if (settings.kind == Kind::Slice && settings.gapUs != LineFault::Settings().gapUs)
        out += " gap=" + QByteArray::number(settings.gapUs);
    if (settings.afterLine > 0)
        out += " after=" + QByteArray::number(settings.afterLine);
    if (settings.chance > 0)
        out += " p=" + QByteArray::number(settings.chance, 'g', 15);
    switch (target) {
    case Target::All:
        out += " on all";
        break;
    case Target::Port:
        out += " on " + QByteArray::number(targetValue);
        break;
    case Target::Next:
        out += " on next " + QByteArray::number(targetValue);
        break;
    }
    return out;
}

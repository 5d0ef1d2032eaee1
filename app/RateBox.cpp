#include "RateBox.h"

#include <QLineEdit>

namespace {

// Digits only, and few enough that the number means something.
bool isWholeNumber(const QString& text) {
    constexpr int maxDigits = 9;
    if (text.isEmpty() || text.size() > maxDigits)
        return false;
    for (const QChar c : text)
        if (!c.isDigit())
            return false;
    return true;
}

} // namespace

RateBox::RateBox(QWidget* parent) : QSpinBox(parent) {
    setKeyboardTracking(false);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        typed = text;
        markPending(true);
    });
    connect(this, &QAbstractSpinBox::editingFinished, this, &RateBox::typingEnded);
    // The arrows, the arrow keys and the wheel apply at once.
    connect(this, &QSpinBox::valueChanged, this, [this] {
        typed.clear();
        markPending(false);
    });
}

QValidator::State RateBox::validate(QString& text, int& pos) const {
    const QValidator::State state = QSpinBox::validate(text, pos);
    // The base class rejects the keystroke that takes a number out of range, so 99999 would
    // silently become 9999. Shown as typed instead, and refused when typing ends.
    if (state == QValidator::Invalid && isWholeNumber(text))
        return QValidator::Intermediate;
    return state;
}

void RateBox::typingEnded() {
    // By now the typed value has been applied, or the box has gone back to the value in force.
    if (!typed.isEmpty() && isWholeNumber(typed) && typed.toInt() != value())
        emit refused(typed);
    typed.clear();
    markPending(false);
}

void RateBox::markPending(bool pending) {
    QFont font = lineEdit()->font();
    if (font.italic() == pending)
        return;
    font.setItalic(pending);
    lineEdit()->setFont(font);
    lineEdit()->setToolTip(pending ? tr("Not in force yet: press Enter, or leave the box, to apply")
                                   : QString());
}

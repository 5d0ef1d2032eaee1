#pragma once

#include <QSpinBox>

// The spin box for the output data rate. A typed value applies when typing ends (Enter, or the
// box is left), not digit by digit; until then it is shown in italics, as not in force yet. A
// typed number outside the range is shown as typed rather than cut to fit, and is then refused:
// the box goes back to the rate in force and refused() says what was typed.
class RateBox : public QSpinBox {
    Q_OBJECT

public:
    explicit RateBox(QWidget* parent);

signals:
    // `typed` was refused when typing ended; the value in force stays.
    void refused(const QString& typed);

protected:
    QValidator::State validate(QString& text, int& pos) const override;

private:
    void typingEnded();
    void markPending(bool pending);

    QString typed; // as last typed; empty when the box shows the value in force
};

#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <vector>

// Options given as environment variables, as service containers are often configured: ORVIX_
// and the option's name in capitals, '-' as '_' (ORVIX_CONTROL_PORT for --control-port). Pure:
// the environment is handed in.
class EnvironmentOptions {
public:
    enum class Kind {
        Value, // ORVIX_SEED=7: --seed 7
        Flag,  // ORVIX_PAUSED=1: --paused; 0 leaves it out
        List,  // ORVIX_FAULT=drop;dup: --fault drop --fault dup
    };
    struct Option {
        QString name; // as on the command line, without dashes
        Kind kind;
    };

    // "ORVIX_CONTROL_PORT" for "control-port".
    static QString variable(const QString& option);
    // The words a flag's variable takes, for messages.
    static const char* flagWords();

    // Reads the variables of `options`, leaving out those whose option is in `given` (the
    // command line's own replace them). An empty variable counts as unset.
    explicit EnvironmentOptions(const QProcessEnvironment& environment,
                                const std::vector<Option>& options, const QStringList& given);

    // What the variables say, as the command line would (--seed=7, --paused, --fault=drop).
    const QStringList& arguments() const { return words; }
    // The options that came from a variable.
    const QStringList& names() const { return taken; }
    // One line naming the variable whose value no option takes; empty when all are good.
    const QString& error() const { return errorText; }

private:
    QStringList words;
    QStringList taken;
    QString errorText;
};

/*
 * Turns environment variables into the words a command line would hold. The constructor walks the
 * options in order, derives each variable's name and adds words according to the option's kind. A
 * flag value it cannot read stops the walk with an error, and the words gathered until then
 * remain.
 */
#include "EnvironmentOptions.h"

QString EnvironmentOptions::variable(const QString& option) {
    return QStringLiteral("ORVIX_") + option.toUpper().replace(u'-', u'_');
}

const char* EnvironmentOptions::flagWords() {
    return "1, true or yes to set it, 0, false or no to leave it unset";
}

EnvironmentOptions::EnvironmentOptions(const QProcessEnvironment& environment,
                                       const std::vector<Option>& options,
                                       const QStringList& given) {
    for (const Option& option : options) {
        const QString name = variable(option.name);
        const QString value = environment.value(name);
        // An unset variable reads as empty too, so both cases are skipped here.
        if (value.isEmpty() || given.contains(option.name))
            continue;
        const QString dashed = QStringLiteral("--") + option.name;
        switch (option.kind) {
        case Kind::Value:
            // With '=', so that a value beginning with a dash stays a value.
            words << dashed + u'=' + value;
            break;
        case Kind::Flag: {
            const QString word = value.trimmed().toLower();
            if (word == u"1" || word == u"true" || word == u"yes") {
                words << dashed;
            } else if (word != u"0" && word != u"false" && word != u"no") {
                errorText = QStringLiteral("%1 takes %2, not \"%3\"")
                                .arg(name, QLatin1String(flagWords()), value);
                return;
            }
            break;
        }
        case Kind::List:
            // "drop; ;dup" gives two words, as blank parts are dropped.
            for (const QString& part : value.split(u';'))
                if (!part.trimmed().isEmpty())
                    words << dashed + u'=' + part.trimmed();
            break;
        }
        // Recorded for a flag set to 0 as well, although it adds no word.
        taken << option.name;
    }
}

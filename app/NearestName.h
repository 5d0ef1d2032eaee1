#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// The name a mistyped one was most likely meant to be, by edit distance. Pure.
class NearestName {
public:
    // The edits that turn `a` into `b`: a character inserted, deleted or replaced, or two
    // neighbours swapped (a common slip of the fingers), each counting one.
    static int distance(QStringView a, QStringView b);

    // The candidates nearest to `typed`, letter case aside, at most `most` edits away: one, or
    // all that are as near (for the user to choose between), or none.
    static QStringList among(const QString& typed, const QStringList& candidates, int most = 2);
};

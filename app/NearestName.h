#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The name a mistyped one was most likely meant to be, by edit distance. Pure.
class NearestName {
public:
    // The edits that turn `a` into `b`: a character inserted, deleted or replaced, or two
    // neighbours swapped (a common slip of the fingers), each counting one.
    static int distance(QStringView a, QStringView b);

    // The candidate nearest to `typed`, letter case aside, when it is at most `most` edits away
    // and no other candidate is as near; otherwise nothing, rather than a guess between two.
    static std::optional<QString> among(const QString& typed, const QStringList& candidates,
                                        int most = 2);
};

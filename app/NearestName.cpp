/*
 * Finds the candidates closest to a typed name. among() folds case and ranks the candidates by
 * distance(), which fills an edit table row by row.
 */
#include "NearestName.h"

#include <algorithm>
#include <vector>

int NearestName::distance(QStringView a, QStringView b) {
    // Optimal string alignment: three rows of the table are enough.
    const qsizetype n = b.size();
    std::vector<int> before(n + 1), previous(n + 1), current(n + 1);
    for (qsizetype j = 0; j <= n; ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = int(i);
        for (qsizetype j = 1; j <= n; ++j) {
            const int replace = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
            // Two swapped neighbours cost one edit on top of the row two back: "prot" is 1 from
            // "port", not 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        // Rotates the rows: `previous` now holds the one just filled, and the oldest is reused as
        // `current`.
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[n];
}

QStringList NearestName::among(const QString& typed, const QStringList& candidates, int most) {
    const QString folded = typed.toLower();
    QStringList nearest;
    // Starting one above the limit lets the first test accept only distances within it.
    int best = most + 1;
    for (const QString& candidate : candidates) {
        const int d = distance(folded, candidate.toLower());
        if (d < best) {
            best = d;
            nearest = {candidate};
        } else if (d == best && d <= most && !nearest.contains(candidate)) {
            nearest << candidate;
        }
    }
    return nearest;
}

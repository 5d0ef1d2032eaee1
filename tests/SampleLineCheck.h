#pragma once

#include <QByteArray>

// What a whole sample line looks like, without its line feed.
class SampleLineCheck {
public:
    static bool wellFormed(const QByteArray& line);
};

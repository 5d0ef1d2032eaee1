#pragma once

#include <QStringView>

#include <vector>

// The toolkit's own command-line options for windows and their platforms (-platform offscreen,
// -style fusion, X11's -display ...), with one dash or two, the value in the next argument. The
// window program's application object takes them out of its arguments before the program reads
// them; the program without a window has nothing that would, so it sets them aside, with their
// values, as it does other arguments it has no use for.
class ToolkitOptions {
public:
    struct Option {
        const char* name; // without dashes
        bool takesValue;
    };
    static const std::vector<Option>& all();
    // The option called `name` (without dashes), or null.
    static const Option* find(QStringView name);
};

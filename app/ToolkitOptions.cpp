/*
 * Answers from one fixed table whether a name is an option of the toolkit's and whether a value
 * follows it. find() scans the table that all() builds on its first call and returns a pointer
 * into it, so callers release nothing and the pointer holds until static clean-up.
 */
#include "ToolkitOptions.h"

#include <QString>

const std::vector<ToolkitOptions::Option>& ToolkitOptions::all() {
    // Those the toolkit's help lists, the window styles', and X11's, which reach the program
    // where another platform than X11 runs.
    static const std::vector<Option> options = {
        {"platform", true},
        {"platformpluginpath", true},
        {"platformtheme", true},
        {"plugin", true},
        {"qwindowgeometry", true},
        {"qwindowicon", true},
        {"qwindowtitle", true},
        {"reverse", false},
        {"session", true},
        {"testability", false},
        {"qmljsdebugger", true},
        {"style", true},
        {"stylesheet", true},
        {"widgetcount", false},
        {"display", true},
        {"geometry", true},
        {"title", true},
        {"icon", true},
        {"name", true},
        {"visual", true},
        {"ncols", true},
        {"cmap", false},
        {"nograb", false},
        {"dograb", false},
        {"sync", false},
    };
    return options;
}

const ToolkitOptions::Option* ToolkitOptions::find(QStringView name) {
    // The match is exact and case-sensitive: "style" is found, while "-style" or "Style" gives
    // null.
    for (const Option& option : all())
        if (name == QLatin1String(option.name))
            return &option;
    return nullptr;
}

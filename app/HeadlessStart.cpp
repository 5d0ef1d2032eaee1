#include "HeadlessStart.h"

#include <QtGlobal>

#include <cstdio>

HeadlessStart HeadlessStart::choose(int argc, char** argv) {
#ifdef Q_OS_LINUX
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!needed(arguments, QProcessEnvironment::systemEnvironment()))
        return HeadlessStart(false);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return HeadlessStart(true);
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return HeadlessStart(false);
#endif
}

bool HeadlessStart::needed(const QStringList& arguments, const QProcessEnvironment& environment) {
    // The toolkit ignores an empty variable, so an empty one chooses nothing either.
    const auto isSet = [&](const char* name) {
        return !environment.value(QLatin1String(name)).isEmpty();
    };
    if (isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") ||
        isSet("WAYLAND_SOCKET"))
        return false;

    // The toolkit's own options, as it reads them: one or two leading dashes, the value in the
    // next argument; without a value the option is ignored.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        QString option = arguments.at(i);
        if (option.startsWith(QLatin1String("--")))
            option.remove(0, 1);
        if (option == QLatin1String("-platform") || option == QLatin1String("-display"))
            return false;
    }
    return true;
}

QByteArray HeadlessStart::notice(quint16 port) {
    return "orvix-test-server: no display found, running without a window; clients can connect "
           "on TCP port " +
           QByteArray::number(port) + "; stop it with Ctrl+C or SIGTERM";
}

void HeadlessStart::announce(quint16 port) const {
    if (!active)
        return;
    std::fprintf(stderr, "%s\n", notice(port).constData());
    std::fflush(stderr);
}

#include "app/CommandLine.h"
#include "app/CommandSupport.h"
#include "app/FinderService.h"
#include "app/SessionService.h"
#include "app/UnixSignals.h"
#include "core/BuildInfo.h"
#include "core/Log.h"
#include "services/Preferences.h"
#include "services/Updates.h"

#include <QApplication>
#include <QTimer>

#include <malloc.h>

namespace {

// Qt's own options, which QApplication takes out of the arguments. Nothing else is ours
// to accept: the first other argument is named as the mistake.
QString firstUnknownOption(int argc, char** argv)
{
    static const QStringList withValue{"platform",        "platformpluginpath",
                                       "platformtheme",   "plugin",
                                       "qwindowgeometry", "qwindowicon",
                                       "qwindowtitle",    "session",
                                       "display",         "name",
                                       "title",           "style",
                                       "stylesheet"};
    static const QStringList flags{"reverse", "nograb", "dograb", "sync", "widgetcount", "dbus-activated"};
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        QString name = argument;
        if (name.startsWith(QLatin1String("--")))
            name.remove(0, 2);
        else if (name.startsWith(QLatin1Char('-')))
            name.remove(0, 1);
        else
            return argument;
        const bool inline_ = name.contains(QLatin1Char('='));
        name = name.section(QLatin1Char('='), 0, 0);
        if (flags.contains(name) && !inline_)
            continue;
        if (!withValue.contains(name))
            return argument;
        if (!inline_)
            ++i;
    }
    return {};
}

} // namespace

int CommandLine::runApp(int& argc, char** argv)
{
    // Background clipboard writes, the placed banner, tray drops and the shortcut need X11:
    // run through XWayland unless the user chose a platform.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    if (const QString unknown = firstUnknownOption(argc, argv); !unknown.isEmpty())
        return topLevelError(QStringLiteral("unknown option \u201c%1\u201d.").arg(unknown));
    if (const std::optional<QString> problem = Preferences::serverProblem())
        return CommandSupport::fail(*problem);
    if (!CommandSupport::hasDisplay() && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return CommandSupport::fail(
            QStringLiteral("no display (neither DISPLAY nor WAYLAND_DISPLAY is set); the tray app needs a "
                           "desktop session.\nTo share a file without one, run: velloq share FILE"));
    if (!qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN"))
        qSetMessagePattern(QStringLiteral("%{time yyyy-MM-ddTHH:mm:ss.zzz} %{if-category}%{category}: "
                                          "%{endif}%{message}"));

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velloq"));
    QApplication::setApplicationName(QStringLiteral("Velloq"));
    QApplication::setApplicationVersion(QString::fromLatin1(BuildInfo::version));
    QGuiApplication::setDesktopFileName(QStringLiteral("velloq"));
    QApplication::setQuitOnLastWindowClosed(false);

    QStringList rest = QApplication::arguments().mid(1);
    rest.removeAll(QStringLiteral("--dbus-activated"));
    if (!rest.isEmpty())
        return topLevelError(QStringLiteral("unknown option \u201c%1\u201d.").arg(rest.first()));

    SessionService session;
    switch (session.claim()) {
    case SessionService::Claim::Taken: {
        QString error;
        if (!SessionService::callReopen(&error))
            return CommandSupport::fail(
                QStringLiteral("another Velloq runs but did not answer: %1").arg(error));
        return 0;
    }
    case SessionService::Claim::NoBus:
        qCWarning(lcApp, "Running without a session bus: no single instance, no command-line hand-over");
        break;
    case SessionService::Claim::Owned:
        break;
    }

    FinderService service(&session);
    UnixSignals signals_;
    QObject::connect(&signals_, &UnixSignals::received, &app, [](int signal) {
        qCInfo(lcApp, "Signal %d: quitting", signal);
        QCoreApplication::quit();
    });

    service.applicationDidFinishLaunching();
    qCInfo(lcApp, "Velloq started");
    // Start-up parsed the whole history: give the heap pages it freed back before idling.
    QTimer::singleShot(0, &app, [] { ::malloc_trim(0); });
    const int status = app.exec();
    service.applicationWillTerminate();
    // An updated program starts only once the name is free, or it would hand itself back to us.
    if (service.updates().relaunchRequested()) {
        session.release();
        if (!service.updates().controller()->relaunch())
            qCCritical(lcUpdates, "Cannot start the updated Velloq");
    }
    return status;
}

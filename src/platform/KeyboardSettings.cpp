/*
 * Maps the running desktop's name to its settings program and launches that detached. forDesktop()
 * takes both the desktop string and the program search as arguments, so it reads no environment
 * itself; open() supplies the real ones.
 */
#include "platform/KeyboardSettings.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace KeyboardSettings {

namespace {

struct Desktop
{
    QLatin1StringView name;
    Command command;
};

const QList<Desktop>& desktops()
{
    static const QList<Desktop> known = {
        {"GNOME"_L1, {u"gnome-control-center"_s, {u"keyboard"_s}}},
        {"KDE"_L1, {u"systemsettings"_s, {u"kcm_keys"_s}}},
        {"XFCE"_L1, {u"xfce4-keyboard-settings"_s, {}}},
        {"MATE"_L1, {u"mate-keybinding-properties"_s, {}}},
        {"X-Cinnamon"_L1, {u"cinnamon-settings"_s, {u"keyboard"_s}}},
        {"Cinnamon"_L1, {u"cinnamon-settings"_s, {u"keyboard"_s}}},
    };
    return known;
}

} // namespace

std::optional<Command> forDesktop(const QString& currentDesktop, const Finder& find)
{
    // Most specific first: "ubuntu:GNOME" names GNOME after the distribution's flavour.
    for (const QString& name : currentDesktop.split(u':', Qt::SkipEmptyParts)) {
        for (const Desktop& desktop : desktops()) {
            // Whole names are compared: "ubuntu:GNOME" passes over "ubuntu" and matches at the
            // second name.
            if (name.compare(desktop.name, Qt::CaseInsensitive) != 0)
                continue;
            const QString path = find(desktop.command.program);
            // The first known desktop decides. "GNOME:KDE" without gnome-control-center gives
            // nothing, even when systemsettings is installed.
            if (path.isEmpty())
                return std::nullopt;
            return Command{path, desktop.command.arguments};
        }
    }
    return std::nullopt;
}

bool open()
{
    const auto command = forDesktop(qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                                    [](const QString& name) { return QStandardPaths::findExecutable(name); });
    // False covers both cases: no command found, or a program that did not start.
    return command && QProcess::startDetached(command->program, command->arguments);
}

bool shortcutWorksInThisSession()
{
    // The platform name alone is not enough, since a client under XWayland also reports "xcb".
    return QGuiApplication::platformName() == "xcb"_L1 && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace KeyboardSettings

#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The desktop's own keyboard-shortcut settings, where the user binds a command to a key,
// and whether Velloq's own Shift+Ctrl+L can work in this session at all.
namespace KeyboardSettings {

struct Command
{
    QString program;
    QStringList arguments;
    friend bool operator==(const Command&, const Command&) = default;
};

// Finds a program on PATH; empty when it is not installed.
using Finder = std::function<QString(const QString& name)>;

// The settings program that opens the shortcut list of the desktop named by
// XDG_CURRENT_DESKTOP (a colon-separated list), when it is one we know and its program
// is installed.
std::optional<Command> forDesktop(const QString& currentDesktop, const Finder& find);
// The same for this session, started detached; false when there is none.
bool open();

// A grab on the root window sees keys only on an X11 session: native Wayland windows
// are invisible to it, even to a client running under XWayland.
bool shortcutWorksInThisSession();

} // namespace KeyboardSettings

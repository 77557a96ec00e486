#pragma once

#include <QString>

// "Start Velloq at login": the XDG autostart entry $XDG_CONFIG_HOME/autostart/velloq.desktop.
// The file is the setting, so a change made in the desktop's own session settings (which
// mark the entry Hidden=true, or X-GNOME-Autostart-enabled=false, and keep it) shows here,
// and such an entry is switched back by its key rather than replaced. Main thread only.
namespace Autostart {

QString path();

// Whether the desktop starts Velloq at login: the entry exists and is neither hidden nor
// disabled.
bool isEnabled();

// On: writes the entry for `executable`, or clears the desktop's hiding of one it changed.
// Off: removes the entry when it is the one Velloq wrote, else marks it hidden so the
// desktop's own changes survive. False with the reason in `why` when the file could not be
// written or removed.
bool setEnabled(bool on, const QString& executable, QString* why = nullptr);

// At each launch: the first one for this user turns starting at login on, once; later
// launches leave the choice alone.
void firstRun(const QString& executable);

inline constexpr char offeredKey[] = "startAtLoginOffered";

} // namespace Autostart

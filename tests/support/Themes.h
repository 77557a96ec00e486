#pragma once

#include <QPalette>
#include <QString>

// The looks screenshots are taken in: the desktop's default light theme and a dark one,
// both in the Fusion style. The dark one is the session's own where its desktop theme is
// dark (scripts/screenshots takes the dark pictures under GTK's dark Adwaita), else a fixed
// palette, so ordinary runs do not depend on the machine's theme.
namespace Themes {

// The platform theme's standard palette: light, unless the session's theme is dark.
QPalette light();
QPalette dark();
bool sessionIsDark();
// Applies the palette to the application and every widget.
void apply(const QPalette& palette);
// "@2x" when the test runs with QT_SCALE_FACTOR=2, for screenshot names.
QString scaleSuffix();

} // namespace Themes

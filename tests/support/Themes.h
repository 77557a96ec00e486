#pragma once

#include <QPalette>
#include <QString>

// The looks screenshots are taken in: the desktop's default light theme and a dark one,
// both in the Fusion style so the pictures do not depend on the machine's theme.
namespace Themes {

QPalette light();
QPalette dark();
// Applies the palette to the application and every widget.
void apply(const QPalette& palette);
// "@2x" when the test runs with QT_SCALE_FACTOR=2, for screenshot names.
QString scaleSuffix();

} // namespace Themes

#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QString>

class QWidget;

// The symbols and colours of the status menu's rows. Symbols come from the desktop's icon
// theme, with a drawing of our own for each when the theme has none; monochrome ones, ours
// and the theme's symbolic icons, take the menu's text colours, light or dark.
namespace MenuIcons {

// "paperplane", "xmark.circle", "xmark.circle.fill", "arrow.up", "arrow.down"; a null icon
// for any other name.
QIcon symbol(const QString& name);
// The bundled drawing alone, as the tests see it.
QIcon bundled(const QString& name);

// An 8 × 8 filled dot: green online, faint grey offline.
QIcon presenceDot(bool online);

// An amber triangle with an exclamation mark, the mark of an interrupted upload; the same
// amber on light and dark menus.
QIcon warning();

// Text colours for less important text on `palette`'s window colour.
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);
// The green of a delivered check mark and an online dot, readable on light and dark menus.
QColor green(const QPalette& palette);

// Disabled rows of `menu` drawn once, without the lighter copy under them that some styles
// add: on a dark menu it shows as a blurred double. The rest of the palette still follows
// the application's.
void plainDisabledText(QWidget* menu);

} // namespace MenuIcons

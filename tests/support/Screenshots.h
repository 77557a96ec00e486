#pragma once

#include <QImage>
#include <QRect>
#include <QString>

// Screenshots that tests make of what they show a person. They land in $VELLOQ_SCREENSHOT_DIR when
// set (scripts/screenshots points it at docs/screenshots/), else in "artefacts" beside the test.
namespace Screenshots {

// The screen's pixels in `area` (global, logical coordinates) as the X server shows them.
QImage grab(const QRect& area);
// Saves `image` as NAME.png; returns the file's path.
QString save(const QImage& image, const QString& name);

} // namespace Screenshots

#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>

// Files people share, made by the tests: pictures whose colours a screenshot can be
// searched for, a small PDF, and a PNG whose header claims more pixels than anyone shares.
namespace SampleFiles {

// The four colours of quarters(), top left, top right, bottom left, bottom right.
QList<QColor> quarterColours();
// A PNG of `width` × `height` pixels in four coloured quarters.
QByteArray quarters(int width, int height);
// A one-page PDF: a coloured band (quarterColours()[1]) and a line of text.
QByteArray pdf();
// A valid PNG of `side` × `side` one-bit pixels: a few kilobytes that decode to gigabytes.
QByteArray pngBomb(int side);

} // namespace SampleFiles

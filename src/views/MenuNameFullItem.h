#pragma once

#include <QString>

class QObject;
class QWidgetAction;

namespace MenuName {

// A menu row without title or action that shows `text` in full, wrapped at 260 pixels (inside
// a word when it has to) in
// the secondary text colour: for a file name that shortName had to cut. Its accessible
// name is the text.
QWidgetAction* fullItem(const QString& text, QObject* parent);

} // namespace MenuName

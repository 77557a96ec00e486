#pragma once

#include <QString>
#include <QStringList>

// Runs xdotool (keys, window activation) to its end while this process keeps answering
// X requests, e.g. for the clipboard it owns. False when it failed; its standard
// output goes to `output`.
bool xdotool(const QStringList& arguments, QString* output = nullptr);

#pragma once

#include "platform/Pasteboard.h"

#include <QList>
#include <QUrl>

// A received message made ready off the main thread: the clipboard items to write, and
// the files saved in Downloads (every part of a "files" message, or content too large
// for the clipboard).
struct ReceivedContent
{
    QList<PasteboardItem> items;
    QList<QUrl> files;
};

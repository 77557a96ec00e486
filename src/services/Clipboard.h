#pragma once

#include "ClipboardPayload.h"
#include "ReceivedContent.h"

#include "core/Message.h"
#include "core/MessagePart.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class Pasteboard;
struct PasteboardItem;

// Clipboard exchange between peers: turning the clipboard into a message payload,
// turning a received message back into clipboard content, and describing messages.
namespace Clipboard {

// Type identifiers that are sent, in this order.
const QStringList& portableTypes();
// The part type of a zipped folder.
const QString& folderType();

// Captures the clipboard (main thread). File URLs make a "files" payload of the first
// 100, folders zipped off the main thread into "Velloq-<UUID>.zip" in the temporary
// folder; anything else makes a "pasteboard" payload. Throws APIError "The clipboard
// is empty, or holds content Velloq cannot send.", FileError for an unreadable file,
// or Error when a folder cannot be archived. The pasteboard must outlive the call.
QCoro::Task<ClipboardPayload> capture(const Pasteboard& pasteboard);
// The "files" payload of these file URLs. Blocks: archiving runs here.
ClipboardPayload filesPayload(const QList<QUrl>& urls);
// filesPayload on a worker thread; its failures come through co_await.
QCoro::Task<ClipboardPayload> filesPayloadOffThread(QList<QUrl> urls);
// The "pasteboard" payload of these items; a PNG is made from TIFF when an item has
// no PNG of its own. Throws APIError when nothing portable is there.
ClipboardPayload pasteboardPayload(const QList<PasteboardItem>& items, const std::optional<QString>& text);

// "an image", "3 files", ... for notifications and the history.
QString summary(const QString& kind, const QList<MessagePart>& parts);

// The most bytes one received representation may put on the clipboard: the clipboard
// holds it in memory and every application that pastes copies it again.
inline constexpr qint64 clipboardLimit = qint64(64) << 20;

// Applies a downloaded message whose bytes are in `data` (main thread): "files" are
// saved into `downloads` (the user's Downloads folder when empty) and put on the
// clipboard, anything else becomes clipboard content with the same types; a
// representation larger than `limit` is saved into `downloads` as a file instead. Gives
// the saved files in part order, empty when everything went to the clipboard; the
// clipboard holds the files when nothing else was left for it. The clipboard is written
// only when everything else succeeded. Throws APIError or FileError.
// receive and place are its two halves: the first for any thread (it reads the data
// file, saves files and converts images and rich text), the second for the main thread.
QList<QUrl> apply(const Message& message, const QUrl& data, Pasteboard& pasteboard,
                  const QString& downloads = {}, qint64 limit = clipboardLimit);
ReceivedContent receive(const Message& message, const QString& data, const QString& downloads = {},
                        qint64 limit = clipboardLimit);
QList<QUrl> place(const Message& message, const ReceivedContent& content, Pasteboard& pasteboard);

// Longest file name most Linux file systems take, in bytes.
inline constexpr qsizetype nameBytes = 255;
// The name a received part is saved under: no path separators, control or
// direction-override characters, no leading dots, at most nameBytes long.
QString savedName(const std::optional<QString>& name);
// `name` cut to at most `bytes` of UTF-8, keeping its extension and whole characters.
QString fitted(const QString& name, qsizetype bytes);
// `path`, or the first of "name 2.ext", "name 3.ext", ... that does not exist.
QString unique(const QString& path);

} // namespace Clipboard

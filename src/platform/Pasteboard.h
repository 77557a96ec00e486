#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

class QMimeData;

// One clipboard item: its representations by MIME type, in the order the owner offers them.
struct PasteboardItem
{
    QList<std::pair<QString, QByteArray>> representations;

    QStringList types() const;
    std::optional<QByteArray> data(const QString& type) const;
    void setData(const QString& type, const QByteArray& data);

    friend bool operator==(const PasteboardItem&, const PasteboardItem&) = default;
};

// The general clipboard as the stores and services use it. Main thread only.
class Pasteboard
{
public:
    virtual ~Pasteboard() = default;

    // Replaces the content with exactly this text; false when the system refused it.
    virtual bool setString(const QString& text) = 0;
    // The current plain text, or nothing.
    virtual std::optional<QString> string() const = 0;
    // Local file URLs on the clipboard in clipboard order; empty when there are none.
    virtual QList<QUrl> fileUrls() const = 0;
    // Picks, from the MIME types an item offers, those worth fetching.
    using Choice = std::function<QStringList(const QStringList& offered)>;
    // Items in clipboard order (the X11 clipboard has one), each holding only the
    // representations `choose` picked: fetching one can be slow (the owner may
    // convert or serialise it on request), and most are never needed.
    virtual QList<PasteboardItem> items(const Choice& choose) const = 0;
    // Every representation: for saving the clipboard to put it back later.
    QList<PasteboardItem> items() const
    {
        return items([](const QStringList& offered) { return offered; });
    }
    // Replaces the content with these items; false when the system refused it.
    virtual bool writeItems(const QList<PasteboardItem>& items) = 0;
    // Replaces the content with these files, in this order, as file managers paste them.
    virtual bool writeFileUrls(const QList<QUrl>& urls) = 0;
    // Grows whenever the content changes, whoever wrote it: comparing two readings tells
    // whether another application copied something meanwhile.
    virtual quint64 changeCount() const = 0;

    // The local file URLs that `data` carries, read the way file managers write them:
    // text/uri-list (CRLF, LF or NUL ends), then x-special/gnome-copied-files or
    // x-special/mate-copied-files, then text/x-moz-url. Only file: URLs with an empty
    // or localhost host count.
    static QList<QUrl> fileUrls(const QMimeData& data);
    // The MIME data that `writeItems` and `writeFileUrls` put on the clipboard.
    static QMimeData* mimeData(const QList<PasteboardItem>& items);
    static QMimeData* mimeData(const QList<QUrl>& fileUrls);
};

#pragma once

#include "Pasteboard.h"

// An in-process clipboard for tests. `refuses` makes every write fail, as a system
// clipboard that will not take the content does. Not only a test double: `velloq share`
// run while the app is not (no display, --wait, a retry, cancel or delete) gives its
// store this one, and prints the link instead of copying it.
class MemoryPasteboard : public Pasteboard
{
public:
    bool refuses = false;
    QList<PasteboardItem> content;

    bool setString(const QString& text) override;
    std::optional<QString> string() const override;
    QList<QUrl> fileUrls() const override;
    // Every type whose bytes were asked for, in order.
    mutable QStringList fetched;

    using Pasteboard::items;
    QList<PasteboardItem> items(const Choice& choose) const override;
    bool writeItems(const QList<PasteboardItem>& items) override;
    bool writeFileUrls(const QList<QUrl>& urls) override;
    quint64 changeCount() const override { return changes; }

private:
    quint64 changes = 0;
};

#pragma once

#include "Pasteboard.h"

// The system clipboard (X11 CLIPBOARD selection) through QClipboard. What Velloq
// writes stays available while the application runs, since it keeps owning it.
class ClipboardPasteboard : public Pasteboard
{
public:
    bool setString(const QString& text) override;
    std::optional<QString> string() const override;
    QList<QUrl> fileUrls() const override;
    QList<PasteboardItem> items() const override;
    bool writeItems(const QList<PasteboardItem>& items) override;
    bool writeFileUrls(const QList<QUrl>& urls) override;

private:
    bool put(QMimeData* data);
};

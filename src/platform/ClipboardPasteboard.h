#pragma once

#include "Pasteboard.h"

#include <QWindow>

#include <functional>
#include <memory>

// The system clipboard (X11 CLIPBOARD selection) through QClipboard. What Velloq
// writes stays available while the application runs, since it keeps owning it.
// Writes refused by the X server for a stale time-stamp are retried with a fresh one.
class ClipboardPasteboard : public Pasteboard
{
public:
    ClipboardPasteboard();
    ~ClipboardPasteboard() override;

    bool setString(const QString& text) override;
    std::optional<QString> string() const override;
    QList<QUrl> fileUrls() const override;
    using Pasteboard::items;
    QList<PasteboardItem> items(const Choice& choose) const override;
    bool writeItems(const QList<PasteboardItem>& items) override;
    bool writeFileUrls(const QList<QUrl>& urls) override;
    quint64 changeCount() const override { return m_changes; }

private:
    bool put(const std::function<QMimeData*()>& make);
    void refreshServerTime();

    std::unique_ptr<QWindow> m_timeWindow;
    QMetaObject::Connection m_watch;
    quint64 m_changes = 0;
};

#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class QDropEvent;
class QMimeData;
class TrayItem;

// The tray icon as a drop target. Takes exactly one regular file offered for copying,
// highlights the icon while such a drag hovers over it, and hands the file to `onDrop`.
// One folder is taken without the highlight and handed on as well, so the store can say
// why it cannot be shared. Anything else (several files, a web link, a move-only drag) is
// refused without a trace. Clicks pass on untouched. Main thread only.
class StatusFileDropView : public QObject
{
    Q_OBJECT
public:
    // Listens to the tray's drop target; nothing happens where the tray has none.
    explicit StatusFileDropView(TrayItem* tray, QObject* parent = nullptr);

    std::function<void(const QUrl&)> onDrop;

    // The one regular file that `data` carries, or nothing.
    static std::optional<QUrl> file(const QMimeData& data);
    // True when the drag may be taken: copying allowed and exactly one regular file.
    static bool accepts(const QDropEvent& event);
    // The one folder that `data` carries, or nothing.
    static std::optional<QUrl> folder(const QMimeData& data);
    // True when the drop is answered: an accepted file, or one folder to refuse in words.
    static bool answers(const QDropEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void highlight(bool on);

    QPointer<TrayItem> m_tray;
};

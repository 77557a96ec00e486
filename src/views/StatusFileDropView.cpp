/*
 * Filters the events of the tray's drop target and turns an acceptable drop into one queued call
 * of `onDrop`. The constructor installs the filter, `eventFilter` judges each drag by its MIME
 * data through `file` and `folder`, and `highlight` shows the verdict on the icon. Drag and drop
 * events end here, while other events go on to the base class.
 */
#include "views/StatusFileDropView.h"

#include "platform/Pasteboard.h"
#include "platform/TrayItem.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QWidget>

StatusFileDropView::StatusFileDropView(TrayItem* tray, QObject* parent) : QObject(parent), m_tray(tray)
{
    if (QWidget* target = tray ? tray->dropTarget() : nullptr) {
        target->setAcceptDrops(true);
        target->installEventFilter(this);
    }
}

std::optional<QUrl> StatusFileDropView::file(const QMimeData& data)
{
    const QList<QUrl> urls = Pasteboard::fileUrls(data);
    if (urls.size() != 1)
        return std::nullopt;
    // Follows a link to its target, as opening the file would.
    const QFileInfo info(urls.first().toLocalFile());
    // A link whose target is gone fails `exists()`, and a folder or a link to one fails
    // `isFile()`. A URL that is not local gives an empty path and fails as well.
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    return urls.first();
}

std::optional<QUrl> StatusFileDropView::folder(const QMimeData& data)
{
    const QList<QUrl> urls = Pasteboard::fileUrls(data);
    if (urls.size() != 1 || !QFileInfo(urls.first().toLocalFile()).isDir())
        return std::nullopt;
    return urls.first();
}

bool StatusFileDropView::accepts(const QDropEvent& event)
{
    return (event.possibleActions() & Qt::CopyAction) && event.mimeData() && file(*event.mimeData());
}

bool StatusFileDropView::answers(const QDropEvent& event)
{
    return (event.possibleActions() & Qt::CopyAction) && event.mimeData() &&
           (file(*event.mimeData()) || folder(*event.mimeData()));
}

void StatusFileDropView::highlight(bool on)
{
    if (m_tray)
        m_tray->setHighlighted(on);
}

bool StatusFileDropView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        // A folder is taken without the highlight, only to say on the drop why it cannot be shared.
        if (answers(*drag)) {
            // Copying is forced even where the source proposes a move, so the source is not told
            // to remove its original.
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        highlight(accepts(*drag));
        return true;
    }
    case QEvent::DragLeave:
        highlight(false);
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // A drop ends the drag without a DragLeave, so the highlight has to be cleared here too.
        highlight(false);
        const bool copies = (drop->possibleActions() & Qt::CopyAction) && drop->mimeData();
        std::optional<QUrl> url = copies ? file(*drop->mimeData()) : std::nullopt;
        if (!url && copies)
            url = folder(*drop->mimeData());
        if (!url) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // The drag source waits for our answer: share once the drop is over, since sharing
        // may show an alert.
        QMetaObject::invokeMethod(
            this,
            [this, file = *url] {
                // `onDrop` is read when the queued call runs, not at the moment of the drop. With
                // `this` as the context, the call is discarded if the object is destroyed first.
                if (onDrop)
                    onDrop(file);
            },
            Qt::QueuedConnection);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QUrl>

#include <functional>
#include <memory>

class HoverThumbnail;
class QWidget;
class Thumbnails;
class Workspace;

// The picture row of an upload's details: the file's icon at once, then a thumbnail of its
// content; while the pointer rests on it, an enlarged preview floats beside the open menu. Each
// rendering is asked for at most once per preview (that is, per build of the menu). Main thread.
class TransferPreview : public QObject
{
    Q_OBJECT
public:
    static constexpr QSize thumbnailSize{180, 94};
    static constexpr QSize loadSize{168, 86};
    static constexpr QSize panelSize{420, 320};
    static constexpr int margin = 8;

    // The workspace and thumbnails must outlive the preview.
    TransferPreview(const QUrl& source, Workspace& workspace, Thumbnails& thumbnails,
                    QObject* parent = nullptr);
    ~TransferPreview() override;

    // The row's view. Its owner (the menu row) deletes it; it may go before the preview.
    HoverThumbnail* thumbnail() const { return m_thumbnail; }
    // Asks once for the small thumbnail; a file that is not there is tried again next time.
    void loadThumbnail();
    // Shows the enlarged panel beside the thumbnail's window.
    void showEnlarged();
    void hideEnlarged();
    // The floating panel, once it was first shown; its image view.
    QWidget* panel() const { return m_panel.get(); }
    HoverThumbnail* enlargedView() const { return m_enlargedView; }

    // Where the panel goes: right of the menu's window, else left of it, beside the thumbnail
    // (`anchor`), inside `available` less the margin, shrunk to fit it. With a `picture` size
    // the panel takes its shape, so a portrait picture gets no empty bands beside it.
    static QRect placement(const QRect& window, const QRect& anchor, const QRect& available,
                           const QSizeF& picture = {});

private:
    void load(QSize size, std::function<void(const QPixmap&)> done);
    static QCoro::Task<> loading(QPointer<TransferPreview> self, Thumbnails& thumbnails, QString path,
                                 QSize pixels, qreal scale, std::function<void(const QPixmap&)> done);
    QWidget* makePanel();
    bool sourceExists() const;

    QPointer<HoverThumbnail> m_thumbnail;
    QUrl m_source;
    Thumbnails& m_thumbnails;
    bool m_thumbnailRequested = false;
    bool m_enlargedRequested = false;
    // A picture of the file came (not only its type's icon).
    bool m_hasPicture = false;
    QPixmap m_enlargedImage;
    std::unique_ptr<QWidget> m_panel;
    HoverThumbnail* m_enlargedView = nullptr;
};

#include "TransferPreview.h"

#include "HoverThumbnail.h"
#include "platform/Compositor.h"
#include "platform/Thumbnails.h"
#include "platform/Workspace.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>
#include <QtMath>

#include <algorithm>

namespace {

constexpr int iconEdge = 64;
constexpr int panelRadius = 12;
constexpr int panelInset = 10;

// The floating panel: never focused, never in the way of clicks, above the open menu.
class PreviewPanel : public QWidget
{
public:
    PreviewPanel()
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                               Qt::X11BypassWindowManagerHint)
    {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("TransferPreviewPanel"));
        setAccessibleName(QStringLiteral("Enlarged file preview"));
    }

    // Decided per showing: a compositor may start or stop while the app runs.
    void prepare()
    {
        m_translucent = Compositor::running();
        setAttribute(Qt::WA_TranslucentBackground, m_translucent);
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (m_translucent)
            clearMask();
        else
            setMask(QRegion(outline().toFillPolygon().toPolygon()));
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor background = palette().color(QPalette::Window);
        background.setAlpha(m_translucent ? 240 : 255);
        painter.fillPath(outline(), background);
        painter.setPen(QPen(palette().color(QPalette::Mid), 1));
        painter.drawPath(outline());
    }

private:
    QPainterPath outline() const
    {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), panelRadius, panelRadius);
        return path;
    }

    bool m_translucent = false;
};

qreal scaleOf(const QWidget* widget)
{
    if (widget && widget->window() && widget->window()->windowHandle())
        return widget->window()->devicePixelRatioF();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        return screen->devicePixelRatio();
    return 1;
}

} // namespace

TransferPreview::TransferPreview(const QUrl& source, Workspace& workspace, Thumbnails& thumbnails,
                                 QObject* parent)
    : QObject(parent), m_thumbnail(new HoverThumbnail(thumbnailSize)), m_source(source),
      m_thumbnails(thumbnails)
{
    const qreal scale = scaleOf(nullptr);
    QPixmap icon = workspace.icon(source.toLocalFile()).pixmap(QSize(iconEdge, iconEdge), scale);
    m_thumbnail->setImage(icon);
    m_thumbnail->setAccessibleName(QStringLiteral("File preview. Hover to enlarge."));
    QPointer<TransferPreview> self(this);
    m_thumbnail->onEnter = [self] {
        if (self)
            self->showEnlarged();
    };
    m_thumbnail->onExit = [self] {
        if (self)
            self->hideEnlarged();
    };
}

TransferPreview::~TransferPreview()
{
    if (m_thumbnail) {
        m_thumbnail->onEnter = nullptr;
        m_thumbnail->onExit = nullptr;
    }
}

bool TransferPreview::sourceExists() const
{
    return m_source.isLocalFile() && QFileInfo::exists(m_source.toLocalFile());
}

void TransferPreview::loadThumbnail()
{
    if (m_thumbnailRequested || !sourceExists())
        return;
    m_thumbnailRequested = true;
    QPointer<TransferPreview> self(this);
    load(loadSize, [self](const QPixmap& image) {
        if (!self)
            return;
        self->m_hasPicture = self->m_hasPicture || !image.isNull();
        if (self->m_thumbnail)
            self->m_thumbnail->setImage(image);
        if (self->m_enlargedView && self->m_enlargedImage.isNull())
            self->m_enlargedView->setImage(image);
    });
}

void TransferPreview::load(QSize size, std::function<void(const QPixmap&)> done)
{
    const qreal scale = scaleOf(m_thumbnail);
    const QSize pixels(qCeil(size.width() * scale), qCeil(size.height() * scale));
    loading(QPointer<TransferPreview>(this), m_thumbnails, m_source.toLocalFile(), pixels, scale,
            std::move(done));
}

QCoro::Task<> TransferPreview::loading(QPointer<TransferPreview> self, Thumbnails& thumbnails, QString path,
                                       QSize pixels, qreal scale, std::function<void(const QPixmap&)> done)
{
    const QImage image = co_await thumbnails.thumbnail(path, pixels);
    // Nothing renders this file: the icon stays.
    if (!self || image.isNull())
        co_return;
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(scale);
    done(pixmap);
}

QRect TransferPreview::placement(const QRect& window, const QRect& anchor, const QRect& available,
                                 const QSizeF& picture)
{
    const QRect area = available.adjusted(margin, margin, -margin, -margin);
    int width = std::min(area.width(), panelSize.width());
    int height = std::min(area.height(), panelSize.height());
    if (!picture.isEmpty()) {
        const QSizeF fitted =
            picture.scaled(QSizeF(width - 2 * panelInset, height - 2 * panelInset), Qt::KeepAspectRatio);
        width = std::min(width, qCeil(fitted.width()) + 2 * panelInset);
        height = std::min(height, qCeil(fitted.height()) + 2 * panelInset);
    }
    const int windowRight = window.x() + window.width();
    const int areaRight = area.x() + area.width();
    int x = windowRight + margin + width <= areaRight ? windowRight + margin : window.x() - width - margin;
    int y = anchor.y() + anchor.height() / 2 - height / 2;
    x = std::clamp(x, area.x(), std::max(area.x(), areaRight - width));
    y = std::clamp(y, area.y(), std::max(area.y(), area.y() + area.height() - height));
    return {x, y, width, height};
}

void TransferPreview::showEnlarged()
{
    if (!m_thumbnail)
        return;
    QWidget* window = m_thumbnail->window();
    if (!window || !window->isVisible())
        return;
    QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen || !sourceExists())
        return;

    const QRect anchor(m_thumbnail->mapToGlobal(QPoint(0, 0)), m_thumbnail->size());
    const QPixmap& shown = m_enlargedImage.isNull() ? m_thumbnail->image() : m_enlargedImage;
    // Only a picture decides the shape; a file type's icon sits in the full panel.
    const QSizeF picture = m_hasPicture ? shown.deviceIndependentSize() : QSizeF();
    const QRect frame = placement(window->frameGeometry(), anchor, screen->availableGeometry(), picture);
    QWidget* panel = m_panel ? m_panel.get() : makePanel();
    static_cast<PreviewPanel*>(panel)->prepare();
    if (panel->screen() != screen)
        panel->setScreen(screen);
    panel->setGeometry(frame);
    m_enlargedView->setGeometry(panel->rect().adjusted(panelInset, panelInset, -panelInset, -panelInset));
    m_enlargedView->setImage(m_enlargedImage.isNull() ? m_thumbnail->image() : m_enlargedImage);
    panel->show();
    panel->raise();

    if (m_enlargedRequested)
        return;
    m_enlargedRequested = true;
    QPointer<TransferPreview> self(this);
    load(frame.size(), [self](const QPixmap& image) {
        if (!self)
            return;
        self->m_enlargedImage = image;
        self->m_hasPicture = self->m_hasPicture || !image.isNull();
        self->m_enlargedView->setImage(image);
        // The panel takes the picture's shape now that it is known.
        if (self->m_panel && self->m_panel->isVisible())
            self->showEnlarged();
    });
}

void TransferPreview::hideEnlarged()
{
    if (m_panel)
        m_panel->hide();
}

QWidget* TransferPreview::makePanel()
{
    m_panel = std::make_unique<PreviewPanel>();
    m_enlargedView = new HoverThumbnail(panelSize, m_panel.get());
    m_enlargedView->setMinimumSize(1, 1);
    m_enlargedView->setScalesUp(true);
    return m_panel.get();
}

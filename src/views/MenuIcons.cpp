/*
 * Makes menu icons that are drawn on demand instead of being kept as pictures. RenderedEngine
 * turns each way of asking an icon for its picture into one call of render(); DrawnEngine answers
 * it with drawing code, TintedEngine by recolouring a theme icon. symbol() goes through the
 * theme's names in order and falls back to bundled(), while the presence dot and the warning bring
 * a fixed colour. Tinted icons look up the palette each time they are drawn, so they follow a
 * change of theme without being made again.
 */
#include "views/MenuIcons.h"

#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

#include <functional>

namespace {

using Draw = std::function<void(QPainter&, const QColor&)>;

// The colour of a symbol in `mode` on the application's palette: secondary text at rest,
// the highlighted text on a selected row, the disabled text on a disabled one.
QColor ink(QIcon::Mode mode)
{
    const QPalette palette;
    if (mode == QIcon::Normal)
        return MenuIcons::secondaryText(palette);
    // Disabled, Selected and Active arrive here. Active has no colour of its own and gets the
    // plain window text.
    return palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                         mode == QIcon::Selected ? QPalette::HighlightedText : QPalette::WindowText);
}

// An icon made afresh for each size, pixel ratio and mode.
class RenderedEngine : public QIconEngine
{
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // A painter without a device counts as ratio 1. Rendering at the device's ratio keeps the
        // picture sharp when it is drawn into `rect`.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawImage(rect, render(rect.size(), ratio, mode));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        return QPixmap::fromImage(render(size, 1.0, mode));
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        return QPixmap::fromImage(render(size, scale, mode));
    }

protected:
    // Both implementations take `size` in logical pixels and apply `ratio` themselves.
    virtual QImage render(const QSize& size, qreal ratio, QIcon::Mode mode) const = 0;
};

// Draws on a 16 × 16 canvas at the size and pixel ratio asked for, in the text colour of
// the mode the menu asks for (disabled rows get the disabled colour).
class DrawnEngine : public RenderedEngine
{
public:
    // With `tinted` the colour follows the mode and `fixed` is not used; without it every mode,
    // the disabled one too, is drawn in `fixed`.
    DrawnEngine(Draw draw, bool tinted, QColor fixed = {})
        : draw(std::move(draw)), tinted(tinted), fixed(fixed)
    {}

    // QIcon clones its engine when a shared icon has to be detached, so everything render() reads
    // must be passed on.
    QIconEngine* clone() const override { return new DrawnEngine(draw, tinted, fixed); }

private:
    QImage render(const QSize& size, qreal ratio, QIcon::Mode mode) const override
    {
        QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Set before the painter is opened, so that the drawing below works in logical pixels: a
        // size of 16 at ratio 2 covers all 32 pixels of the image.
        image.setDevicePixelRatio(ratio);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The square canvas is fitted to the shorter side and centred: a size of 32 × 24 gives a
        // side of 24, a shift of 4 to the right and a scale of 1.5.
        const qreal side = qMin(size.width(), size.height());
        painter.translate((size.width() - side) / 2, (size.height() - side) / 2);
        painter.scale(side / 16.0, side / 16.0);
        draw(painter, tinted ? ink(mode) : fixed);
        return image;
    }

    Draw draw;
    bool tinted;
    QColor fixed;
};

// A monochrome symbol of the icon theme in the colours of our own drawings: Qt draws
// symbolic theme icons in the colour they were made in, dark grey, lost on a dark menu.
class TintedEngine : public RenderedEngine
{
public:
    explicit TintedEngine(QIcon source) : source(std::move(source)) {}

    QIconEngine* clone() const override { return new TintedEngine(source); }

private:
    QImage render(const QSize& size, qreal ratio, QIcon::Mode mode) const override
    {
        // The mode does not matter to the theme icon, as only its alpha is used; the colour is
        // replaced below. The format has the alpha channel that this needs.
        QImage image = source.pixmap(size, ratio, QIcon::Normal)
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        // SourceIn keeps the alpha already in the image and takes the colour from the fill, so the
        // shape and its soft edges stay.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // The size is in device pixels but the painter counts logical ones, so at ratio 2 the
        // rectangle reaches past the edges. What lies outside is clipped and the whole image is
        // covered.
        painter.fillRect(QRect(QPoint(0, 0), image.size()), ink(mode));
        return image;
    }

    QIcon source;
};

QPen line(const QColor& ink, qreal width)
{
    return QPen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void cross(QPainter& p, const QColor& ink)
{
    p.setPen(line(ink, 1.6));
    p.drawLine(QPointF(5.6, 5.6), QPointF(10.4, 10.4));
    p.drawLine(QPointF(10.4, 5.6), QPointF(5.6, 10.4));
}

// Built at the first call and shared from then on. All coordinates are on the 16 × 16 canvas that
// DrawnEngine sets up, with y growing downwards.
const QHash<QString, Draw>& drawings()
{
    static const QHash<QString, Draw> all{
        {QStringLiteral("paperplane"),
         [](QPainter& p, const QColor& ink) {
             QPainterPath plane;
             plane.moveTo(1.5, 7.5);
             plane.lineTo(14.5, 1.5);
             plane.lineTo(9.5, 14.5);
             plane.lineTo(7.5, 8.5);
             plane.closeSubpath();
             p.setPen(line(ink, 1.3));
             p.setBrush(Qt::NoBrush);
             p.drawPath(plane);
             // The fold, from the inner corner of the outline to its tip.
             p.drawLine(QPointF(7.5, 8.5), QPointF(14.5, 1.5));
         }},
        {QStringLiteral("xmark.circle"),
         [](QPainter& p, const QColor& ink) {
             p.setPen(line(ink, 1.3));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
             cross(p, ink);
         }},
        {QStringLiteral("xmark.circle.fill"),
         [](QPainter& p, const QColor& ink) {
             p.setPen(Qt::NoPen);
             p.setBrush(ink);
             p.drawEllipse(QRectF(1, 1, 14, 14));
             // Clear mode erases under the strokes, so the cross becomes a hole in the disc and
             // its ink colour has no effect. This relies on the drawing having an image of its
             // own; straight on the menu it would erase the menu.
             p.setCompositionMode(QPainter::CompositionMode_Clear);
             cross(p, ink);
         }},
        {QStringLiteral("arrow.up"),
         [](QPainter& p, const QColor& ink) {
             p.setPen(line(ink, 1.5));
             p.drawLine(QPointF(8, 14), QPointF(8, 2.5));
             const QPointF head[] = {{3.5, 7}, {8, 2.5}, {12.5, 7}};
             p.drawPolyline(head, 3);
         }},
        {QStringLiteral("arrow.down"),
         [](QPainter& p, const QColor& ink) {
             p.setPen(line(ink, 1.5));
             p.drawLine(QPointF(8, 2), QPointF(8, 13.5));
             const QPointF head[] = {{3.5, 9}, {8, 13.5}, {12.5, 9}};
             p.drawPolyline(head, 3);
         }},
    };
    return all;
}

// The freedesktop names for each symbol, most specific first.
QStringList themeNames(const QString& name)
{
    static const QHash<QString, QStringList> names{
        {QStringLiteral("paperplane"),
         {QStringLiteral("document-send-symbolic"), QStringLiteral("mail-send")}},
        {QStringLiteral("xmark.circle"),
         {QStringLiteral("process-stop-symbolic"), QStringLiteral("process-stop")}},
        {QStringLiteral("xmark.circle.fill"),
         {QStringLiteral("edit-clear-symbolic"), QStringLiteral("process-stop")}},
        {QStringLiteral("arrow.up"), {QStringLiteral("go-up-symbolic"), QStringLiteral("go-up")}},
        {QStringLiteral("arrow.down"), {QStringLiteral("go-down-symbolic"), QStringLiteral("go-down")}},
    };
    // An unknown name gives an empty list. symbol() then goes straight to bundled(), which answers
    // with a null icon.
    return names.value(name);
}

} // namespace

namespace MenuIcons {

QIcon bundled(const QString& name)
{
    const auto it = drawings().constFind(name);
    if (it == drawings().cend())
        return {};
    // The icon takes ownership of the engine.
    return QIcon(new DrawnEngine(*it, true));
}

QIcon symbol(const QString& name)
{
    for (const QString& themeName : themeNames(name)) {
        if (!QIcon::hasThemeIcon(themeName))
            continue;
        // Only symbolic icons are tinted: a coloured one would be flattened to a silhouette, so it
        // is returned as the theme has it.
        if (themeName.endsWith(QLatin1String("-symbolic")))
            return QIcon(new TintedEngine(QIcon::fromTheme(themeName)));
        return QIcon::fromTheme(themeName);
    }
    return bundled(name);
}

QIcon presenceDot(bool online)
{
    // The colour is chosen when the icon is made, unlike that of the tinted symbols, so a change
    // of palette needs a new icon.
    const QPalette palette;
    const QColor colour = online ? green(palette) : tertiaryText(palette);
    return QIcon(new DrawnEngine(
        [colour](QPainter& p, const QColor&) {
            // 8 points of the 16-point canvas, inset by half a point.
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawEllipse(QRectF(4.5, 4.5, 7, 7));
        },
        false, colour));
}

QIcon warning()
{
    const QColor amber(0xe8, 0x9b, 0x0c);
    return QIcon(new DrawnEngine(
        [amber](QPainter& p, const QColor&) {
            QPainterPath triangle;
            triangle.moveTo(8, 1.2);
            triangle.lineTo(15.2, 14.4);
            triangle.lineTo(0.8, 14.4);
            triangle.closeSubpath();
            p.setPen(QPen(amber, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(amber);
            p.drawPath(triangle);
            // The mark is cut out, so it shows the menu behind it, light or dark.
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            // Black is as good as any colour here, since clearing looks only at where the pen
            // goes.
            p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(8, 5.6), QPointF(8, 9.6));
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            // This form takes the centre and two radii, so the dot is 2.1 wide and stands below
            // the stroke.
            p.drawEllipse(QPointF(8, 12.2), 1.05, 1.05);
        },
        false, amber));
}

QColor secondaryText(const QPalette& palette)
{
    const QColor text = palette.color(QPalette::WindowText);
    const QColor window = palette.color(QPalette::Window);
    // Mixes 62 % text with 38 % window in each channel: black on white gives a grey of 0.38, white
    // on black one of 0.62.
    return QColor::fromRgbF(text.redF() * 0.62f + window.redF() * 0.38f,
                            text.greenF() * 0.62f + window.greenF() * 0.38f,
                            text.blueF() * 0.62f + window.blueF() * 0.38f);
}

QColor tertiaryText(const QPalette& palette)
{
    const QColor text = palette.color(QPalette::WindowText);
    const QColor window = palette.color(QPalette::Window);
    // Leans towards the window instead: black on white gives 0.6, fainter than the 0.38 of
    // secondaryText().
    return QColor::fromRgbF(text.redF() * 0.4f + window.redF() * 0.6f,
                            text.greenF() * 0.4f + window.greenF() * 0.6f,
                            text.blueF() * 0.4f + window.blueF() * 0.6f);
}

QColor green(const QPalette& palette)
{
    // Lightness runs from 0 to 255, so a window of 45 gets the brighter green and one of 240 the
    // deeper.
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    return dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x1e, 0x9e, 0x40);
}

void plainDisabledText(QWidget* menu)
{
    // A new palette has no role set explicitly. Starting from it and not from the menu's own
    // leaves this one role as the only override.
    QPalette palette;
    palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    menu->setPalette(palette);
}

} // namespace MenuIcons

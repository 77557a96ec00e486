/*
 * Derives the test palettes from what the Fusion style reports as its standard palette.
 * sessionIsDark() measures light(), and dark() asks it before building fixed colours, so in a dark
 * session light() and dark() return the same palette.
 */
#include "support/Themes.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace Themes {

QPalette light()
{
    // The factory hands over ownership and may return null. The palette is a value, so it outlives
    // the deleted style.
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    QPalette palette = fusion ? fusion->standardPalette() : QPalette();
    delete fusion;
    return palette;
}

bool sessionIsDark()
{
    // Lightness runs from 0 to 255. A window grey of 0x2d has lightness 45 and counts as dark.
    return light().color(QPalette::Window).lightness() < 128;
}

QPalette dark()
{
    if (sessionIsDark())
        return light();
    QPalette p;
    const QColor window(0x2d, 0x2d, 0x2d);
    const QColor text(0xe8, 0xe8, 0xe8);
    const QColor dim(0x80, 0x80, 0x80);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::AlternateBase, QColor(0x28, 0x28, 0x28));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x6f, 0xd6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x6a, 0xa8, 0xff));
    p.setColor(QPalette::PlaceholderText, dim);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x44, 0x44, 0x44));
    p.setColor(QPalette::Mid, QColor(0x48, 0x48, 0x48));
    p.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x10));
    // setColor() without a group writes every group, so the disabled text colours must come after
    // the general ones or they would be overwritten.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dim);
    return p;
}

void apply(const QPalette& palette)
{
    // Changing the style can reset the application's palette, so the palette is set last.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(palette);
}

QString scaleSuffix()
{
    // The comparison is textual: "2" gives "@2x", while "2.0" gives no suffix.
    return qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2") ? QStringLiteral("@2x") : QString();
}

} // namespace Themes

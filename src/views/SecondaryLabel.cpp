#include "views/SecondaryLabel.h"

#include <QApplication>
#include <QEvent>

SecondaryLabel::SecondaryLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setWordWrap(true);
    recolor();
}

void SecondaryLabel::setSmall()
{
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    setFont(small);
}

QColor SecondaryLabel::color(const QPalette& palette)
{
    const QColor text = palette.color(QPalette::WindowText);
    const QColor back = palette.color(QPalette::Window);
    // Halfway to the background still reads well in light and dark themes.
    const auto mix = [](int a, int b) { return (a * 55 + b * 45) / 100; };
    return QColor(mix(text.red(), back.red()), mix(text.green(), back.green()),
                  mix(text.blue(), back.blue()));
}

void SecondaryLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // Later, once the new palette has reached every ancestor.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) && !m_recoloring)
        QMetaObject::invokeMethod(this, &SecondaryLabel::recolor, Qt::QueuedConnection);
}

void SecondaryLabel::recolor()
{
    if (m_recoloring)
        return;
    m_recoloring = true;
    QPalette inherited = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    inherited.setColor(QPalette::WindowText, color(inherited));
    setPalette(inherited);
    m_recoloring = false;
}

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

void SecondaryLabel::paintEvent(QPaintEvent* event)
{
    // Worked out when painting, when every ancestor has its final palette: a theme change
    // reaches the widgets of a window in no fixed order.
    recolor();
    QLabel::paintEvent(event);
}

void SecondaryLabel::recolor()
{
    QPalette inherited = parentWidget() ? parentWidget()->palette() : QApplication::palette();
    const QColor wanted = color(inherited);
    if (palette().color(QPalette::WindowText) == wanted)
        return;
    inherited.setColor(QPalette::WindowText, wanted);
    setPalette(inherited);
}

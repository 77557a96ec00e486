#pragma once

#include <QLabel>

// Text in the secondary colour: the theme's text colour faded towards its background, so it
// stays readable in light and dark themes and follows a change of theme.
class SecondaryLabel : public QLabel
{
    Q_OBJECT
public:
    explicit SecondaryLabel(const QString& text = {}, QWidget* parent = nullptr);

    // A smaller font, for footers and captions.
    void setSmall();

    static QColor color(const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void recolor();
};

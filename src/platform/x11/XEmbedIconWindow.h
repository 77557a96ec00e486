#pragma once

#include <QIcon>
#include <QImage>
#include <QWidget>

// The window the XEmbed tray embeds: paints the icon centred over the tray's own
// background, takes clicks and drags. Its coordinates are the tray's, so everything
// that needs a place on screen asks the X server.
class XEmbedIconWindow : public QWidget
{
    Q_OBJECT
public:
    // The glyph's share of the window's shorter side: 18 of 22 pixels.
    static constexpr double glyphShare = 18.0 / 22.0;

    explicit XEmbedIconWindow(bool translucent);

    void setIcon(const QIcon& icon);
    void setHighlighted(bool on);
    bool isHighlighted() const { return m_highlighted; }
    // The window's area on screen in logical pixels.
    QRect screenGeometry() const;
    // Reads the tray's background again; true when it could.
    bool refreshBackground();
    // Mean lightness of the tray's background, 0-255, or -1 when unknown.
    int backgroundLightness() const { return m_lightness; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool m_translucent;
    QIcon m_icon;
    QImage m_background;
    int m_lightness = -1;
    bool m_highlighted = false;
};

#pragma once

#include <QPixmap>
#include <QWidget>

#include <functional>

// An image view that says when the pointer enters and leaves it. It also says "left" when it is
// hidden or taken out of its window, so nothing it shows on hover outlives the menu it is in.
class HoverThumbnail : public QWidget
{
    Q_OBJECT
public:
    explicit HoverThumbnail(QSize size, QWidget* parent = nullptr);
    ~HoverThumbnail() override;

    std::function<void()> onEnter;
    std::function<void()> onExit;

    // Shown centred, scaled proportionally to fit; enlarged only with `scalesUp`.
    void setImage(const QPixmap& image);
    QPixmap image() const { return m_image; }
    void setScalesUp(bool scalesUp);

    QSize sizeHint() const override { return m_size; }
    // Where the image is drawn, in view coordinates.
    QRectF imageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void exited();

    QSize m_size;
    QPixmap m_image;
    bool m_scalesUp = false;
    bool m_inside = false;
};

#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QStyleOptionMenuItem;

// One exchange in a contact's submenu, drawn like the menu's own rows: the direction
// symbol, the title, a check mark coloured by delivery, and the date in small grey text.
// Highlighted when the menu's current row, by pointer or keys. A click closes the menus and
// calls `onChoose`; keys and exported menus trigger the row's action instead.
class ExchangeItem : public QWidget
{
    Q_OBJECT
public:
    struct Content
    {
        QIcon icon;
        QString title;
        // " ✓" in this colour after the title; none for no mark.
        std::optional<QColor> check;
        QString date;
    };

    explicit ExchangeItem(Content content, QWidget* parent = nullptr);

    std::function<void()> onChoose;
    const Content& content() const { return m_content; }
    // The row as one line of text, as a screen reader and a text-only menu say it.
    QString text() const;
    // Whether the row shows the highlight of the menu's current row.
    bool isHighlighted() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    QStyleOptionMenuItem option() const;
    int textStart() const;
    QFont smallFont() const;
    QMenu* menu() const;
    QAction* action() const;

    Content m_content;
    bool m_hovered = false;
};

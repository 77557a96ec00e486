#pragma once

#include <QString>
#include <QWidget>

class QTextLayout;

// Plain text wrapped at word boundaries, and anywhere inside a word too long for one line,
// so a name without spaces is shown whole instead of cut at the edge. Drawn in the colour of
// its foreground role.
class WrappedText : public QWidget
{
    Q_OBJECT
public:
    explicit WrappedText(const QString& text, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    // Lines the text takes at `width`.
    int lineCount(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out at `width`; returns its height.
    int lay(QTextLayout& layout, int width) const;

    QString m_text;
};

/*
 * Stacks an optional header, a framed box and an optional footer, and fills the box row by row.
 * Both addRow() forms get an empty row from newRow(), which has already put the dividing line into
 * it where one is needed, and add their content below that. The fill of the box is derived from
 * the section's own palette, so it is worked out again when that palette changes.
 */
#include "views/FormSection.h"

#include "views/SecondaryLabel.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

FormSection::FormSection(const QString& header, const QString& footer, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!header.isEmpty()) {
        auto* title = new QLabel(header, this);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        layout->addWidget(title);
    }
    auto* box = new QFrame(this);
    box->setFrameShape(QFrame::StyledPanel);
    box->setAutoFillBackground(true);
    m_box = box;
    // Needs m_box, which is therefore set first.
    paintBox();
    m_rows = new QVBoxLayout(box);
    m_rows->setContentsMargins(12, 4, 12, 4);
    m_rows->setSpacing(0);
    layout->addWidget(box);
    if (!footer.isEmpty()) {
        auto* note = new SecondaryLabel(footer, this);
        note->setSmall();
        layout->addWidget(note);
    }
}

void FormSection::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        paintBox();
}

void FormSection::paintBox()
{
    // A palette change that arrives while the box is being given its colours is ignored, so the
    // two cannot call each other in a circle.
    if (m_painting)
        return;
    m_painting = true;
    // The box stands out from the window: the text background where that is lighter (light
    // themes), else a lighter window colour, so dark themes keep their control outlines.
    const QPalette outer = palette();
    const QColor base = outer.color(QPalette::Base);
    const QColor window = outer.color(QPalette::Window);
    QPalette inner = m_box->palette();
    // A base of 255 over a window of 240 gives the base. In a dark theme, a grey base of 30 under
    // a window of 45 gives the window raised by a quarter, about 56.
    inner.setColor(QPalette::Window, base.lightness() > window.lightness() ? base : window.lighter(125));
    m_box->setPalette(inner);
    m_box->setBackgroundRole(QPalette::Window);
    m_painting = false;
}

// Hands back two things: the row, already placed in the box, and through `body` its layout, to
// which the caller adds the content.
QWidget* FormSection::newRow(QVBoxLayout*& body)
{
    auto* row = new QWidget(m_box);
    body = new QVBoxLayout(row);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    // The first row has nothing above it to be parted from. Hidden rows count too.
    if (m_rows->count() > 0) {
        auto* line = new QFrame(row);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setForegroundRole(QPalette::Mid);
        body->addWidget(line);
    }
    m_rows->addWidget(row);
    return row;
}

QWidget* FormSection::addRow(const QString& label, QWidget* content, const QString& note)
{
    QVBoxLayout* body = nullptr;
    QWidget* row = newRow(body);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 8, 0, 8);
    line->setSpacing(12);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    stack->addWidget(new QLabel(label, row));
    if (!note.isEmpty()) {
        auto* text = new SecondaryLabel(note, row);
        text->setSmall();
        stack->addWidget(text);
    }
    // The stretch gives all spare width to the texts, which pushes the content to the right end.
    line->addLayout(stack, 1);
    // Null is allowed here and leaves a row of text alone; the other form needs a widget.
    if (content) {
        content->setParent(row);
        line->addWidget(content, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    body->addLayout(line);
    return row;
}

QWidget* FormSection::addRow(QWidget* content)
{
    QVBoxLayout* body = nullptr;
    QWidget* row = newRow(body);
    content->setParent(row);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 8, 0, 8);
    line->addWidget(content);
    body->addLayout(line);
    return row;
}

#pragma once

#include <QString>
#include <QWidget>

class QVBoxLayout;

// One group of a settings pane: a bold header, its rows in a framed box with a line
// between rows, and an optional footer in the secondary colour beneath. A row carries the
// line above it, so hiding a row hides its line too.
class FormSection : public QWidget
{
    Q_OBJECT
public:
    explicit FormSection(const QString& header, const QString& footer = {}, QWidget* parent = nullptr);

    // A labelled row: the label on the left with an optional note under it, the content
    // at the right end. Returns the row.
    QWidget* addRow(const QString& label, QWidget* content, const QString& note = {});
    // A row that spans the whole box.
    QWidget* addRow(QWidget* content);

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintBox();
    QWidget* newRow(QVBoxLayout*& body);

    QWidget* m_box;
    bool m_painting = false;
    QVBoxLayout* m_rows;
};

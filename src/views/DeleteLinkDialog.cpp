/*
 * Builds the confirmation dialog and runs the deletion from it. Confirming locks both buttons,
 * shows a progress note and starts a coroutine that awaits the caller's operation. Its result
 * either closes the dialog as accepted or unlocks the buttons and turns the note into the error
 * text, ready for another try.
 */
#include "DeleteLinkDialog.h"

#include "views/FailureOf.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

DeleteLinkDialog::DeleteLinkDialog(const QString& fileName, Remove remove, QWidget* parent)
    : QDialog(parent), m_remove(std::move(remove))
{
    setWindowTitle(QStringLiteral("Delete Link"));

    auto* icon = new QLabel(this);
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side, side));
    icon->setAlignment(Qt::AlignTop);

    auto* question = new QLabel(QStringLiteral("Delete the link to \u201c%1\u201d?").arg(fileName), this);
    // A file name may contain something that looks like markup; plain text shows it literally. The
    // note gets the same treatment for error texts.
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);
    QFont bold = question->font();
    bold.setBold(true);
    question->setFont(bold);

    auto* consequence =
        new QLabel(QStringLiteral("Anyone who has the link, or its custom link, can no longer "
                                  "open or download the file. This cannot be undone."),
                   this);
    consequence->setWordWrap(true);

    m_note = new QLabel(this);
    m_note->setWordWrap(true);
    m_note->setTextFormat(Qt::PlainText);
    // Hidden until there is something to say, so its grid row takes up no height at first.
    m_note->hide();

    auto* buttons = new QDialogButtonBox(this);
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_delete = buttons->addButton(QStringLiteral("Delete Link"), QDialogButtonBox::DestructiveRole);
    m_cancel->setDefault(true);
    m_cancel->setFocus();
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_delete, &QPushButton::clicked, this, &DeleteLinkDialog::confirm);

    auto* layout = new QGridLayout(this);
    layout->setHorizontalSpacing(16);
    layout->addWidget(icon, 0, 0, 3, 1);
    layout->addWidget(question, 0, 1);
    layout->addWidget(consequence, 1, 1);
    layout->addWidget(m_note, 2, 1);
    layout->addWidget(buttons, 3, 0, 1, 2);
    layout->setColumnStretch(1, 1);
    // A fixed width lets the wrapped texts settle the height, now and when the note changes.
    setFixedWidth(440);
    adjustSize();
}

void DeleteLinkDialog::confirm()
{
    // The button's enabled state doubles as the "deletion running" flag, so a direct second call
    // during a deletion does nothing.
    if (!m_delete->isEnabled())
        return;
    m_delete->setEnabled(false);
    m_cancel->setEnabled(false);
    setNote(QStringLiteral("Deleting…"), false);
    // The coroutine takes its own copy of the operation, which therefore stays alive even if the
    // dialog is destroyed during the wait.
    removing(QPointer<DeleteLinkDialog>(this), m_remove);
}

QCoro::Task<> DeleteLinkDialog::removing(QPointer<DeleteLinkDialog> self, Remove remove)
{
    // An empty result means success; otherwise it holds the text to show.
    const std::optional<QString> failure = co_await failureOf(remove());
    // The dialog may have been destroyed during the wait, so members are reached only through the
    // guarded pointer after this check.
    if (!self)
        co_return;
    if (!failure) {
        self->accept();
        co_return;
    }
    self->m_delete->setEnabled(true);
    self->m_cancel->setEnabled(true);
    self->setNote(*failure, true);
}

void DeleteLinkDialog::setNote(const QString& text, bool failed)
{
    // Starts from the label's own palette and changes just the text colour. The local variable
    // hides the method of that name, hence `this->` for the dialog's palette.
    QPalette palette = m_note->palette();
    palette.setColor(QPalette::WindowText,
                     failed ? QColor(0xE5, 0x39, 0x35) : this->palette().color(QPalette::PlaceholderText));
    m_note->setPalette(palette);
    m_note->setText(text);
    m_note->show();
    // The note may have appeared or now wrap to a different number of lines, so the height is
    // settled again.
    adjustSize();
}

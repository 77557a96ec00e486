/*
 * Builds the form and reports the request through addRequested without ever accepting the dialog,
 * so the receiver decides when to close it. The trimmed text from address() drives both the state
 * of the "Add" button and the check made before the signal goes out. For a reused dialog, clear()
 * drops the old error and text and puts the cursor back in the field.
 */
#include "views/AddContactDialog.h"

#include "core/Blanks.h"
#include "views/SecondaryLabel.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

AddContactDialog::AddContactDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Add a Contact"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(paneWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    // The layout holds the dialog at its size hint, so it grows when the error label appears and
    // shrinks again when it is hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* title = new QLabel(QStringLiteral("Add a Contact"), this);
    QFont headline = title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    title->setFont(headline);
    layout->addWidget(title);
    auto* explanation =
        new SecondaryLabel(QStringLiteral("Enter the email they use with Velloq. You can send "
                                          "them your clipboard once they add you too."),
                           this);
    layout->addWidget(explanation);

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("newContact"));
    m_field->setPlaceholderText(QStringLiteral("friend@example.com"));
    m_field->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    form->addRow(QStringLiteral("Email"), m_field);
    layout->addLayout(form);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("addContactError"));
    m_error->setWordWrap(true);
    // The error is shown literally, so an address or message containing angle brackets is not
    // taken for markup.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, QColor(0xE5, 0x39, 0x35));
    m_error->setPalette(red);
    m_error->hide();
    layout->addWidget(m_error);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Cancel);
    m_add = buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::AcceptRole);
    m_add->setDefault(true);
    // The field starts empty and textChanged has not fired yet, so the disabled state has to be
    // set by hand.
    m_add->setEnabled(false);
    layout->addWidget(buttons);
    // Connected to a check and a signal rather than to QDialog::accept, which would close the
    // sheet before the outcome is known.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (!address().isEmpty())
            emit addRequested();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_field, &QLineEdit::textChanged, this, [this] { m_add->setEnabled(!address().isEmpty()); });
}

void AddContactDialog::clear()
{
    setError({});
    // Clearing a filled field fires textChanged, which also disables "Add".
    m_field->clear();
    m_field->setFocus();
}

void AddContactDialog::setError(const QString& text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

QString AddContactDialog::error() const
{
    return m_error->text();
}

QString AddContactDialog::address() const
{
    return Blanks::trim(m_field->text());
}

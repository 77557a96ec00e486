/*
 * Edits one custom name and keeps the note under it in step with the text. The id stands for "no
 * custom name": m_saved holds it when there is no alias, while currentName() and typedName() turn
 * it into an empty string, so the two can be compared directly. Return goes through eventFilter()
 * to submit(), which locks the field and starts saving(); that coroutine unlocks it and reports
 * the outcome. Each note passes through setNote(), which has the surrounding menu measure the row
 * again when the height changes.
 */
#include "AliasField.h"

#include "core/CustomName.h"
#include "views/FailureOf.h"

#include <QActionEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// For " ab\t" first stops at 1 and last at 3, which leaves "ab". If the text is all blanks, first
// reaches last and the result is empty.
QString trimmed(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return text.mid(first, last - first);
}

QFont scaled(const QFont& base, qreal factor)
{
    QFont font = base;
    // A font sized in pixels reports a point size of -1; it is returned unscaled.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

} // namespace

AliasField::AliasField(const QString& host, const QString& id, const std::optional<QString>& alias, Save save,
                       QWidget* parent)
    : QWidget(parent), m_id(id), m_saved(alias.value_or(id)), m_save(std::move(save))
{
    resize(initialWidth, initialHeight);
    setMinimumWidth(initialWidth);

    m_title = new QLabel(QStringLiteral("Custom Link"), this);
    m_title->setFont(scaled(font(), 0.9));
    m_title->setForegroundRole(QPalette::PlaceholderText);

    m_prefix = new QLabel(host + u'/', this);
    m_prefix->setForegroundRole(QPalette::PlaceholderText);
    m_prefix->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(id);
    m_field->setText(m_saved);
    m_field->setAccessibleName(QStringLiteral("Custom name"));
    m_field->installEventFilter(this);
    // textEdited fires only for the user's typing, so the setText() calls in update() and saving()
    // do not replace the note.
    connect(m_field, &QLineEdit::textEdited, this, &AliasField::showHint);

    m_note = new QLabel(this);
    m_note->setFont(scaled(font(), 0.9));
    m_note->setTextFormat(Qt::PlainText);
    // A refusal is read in full, over as many lines as it takes.
    m_note->setWordWrap(true);
    // With this and the Ignored policy below, a long refusal wraps inside the row instead of
    // widening it.
    m_note->setMinimumWidth(1);
    QSizePolicy notePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A newly made policy has this flag off, and without it the layout would not ask how tall the
    // wrapped text is.
    notePolicy.setHeightForWidth(true);
    m_note->setSizePolicy(notePolicy);

    // Wide enough for the longest hint to be read in full.
    const int hint = m_note->fontMetrics().horizontalAdvance(
        QStringLiteral("Type a name of 6+ characters, then press Return."));
    // A hint 260 wide needs 260 + 28 + 4 = 292, which replaces the 280 set above; one 240 wide
    // needs 272, so 280 stays.
    setMinimumWidth(std::max(initialWidth, hint + 2 * inset + 4));

    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    row->addWidget(m_prefix);
    row->addWidget(m_field, 1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, 4, inset, 4);
    column->setSpacing(0);
    column->addWidget(m_title);
    column->addSpacing(4);
    column->addLayout(row);
    column->addSpacing(3);
    column->addWidget(m_note);

    showHint();
}

QSize AliasField::sizeHint() const
{
    // Keeps a width the row has already been given, so that the height is worked out for the width
    // really in use.
    const int width = std::max(this->width(), minimumWidth());
    return QSize(width, layout()->totalHeightForWidth(width)).expandedTo({initialWidth, initialHeight});
}

bool AliasField::hasHeightForWidth() const
{
    return true;
}

int AliasField::heightForWidth(int width) const
{
    return std::max(layout()->totalHeightForWidth(width), initialHeight);
}

QString AliasField::currentName() const
{
    return m_saved == m_id ? QString() : m_saved;
}

QString AliasField::typedName() const
{
    const QString text = trimmed(m_field->text());
    // Compared before lower-casing, so an id that contains capitals is still recognised as itself.
    if (text.isEmpty() || text == m_id)
        return {};
    return text.toLower();
}

void AliasField::setNote(const QString& text, bool failed)
{
    m_noteText = text;
    QPalette palette = m_note->palette();
    const QColor colour =
        failed ? QColor(0xE5, 0x39, 0x35) : this->palette().color(QPalette::PlaceholderText);
    palette.setColor(QPalette::WindowText, colour);
    m_note->setPalette(palette);
    m_note->setToolTip(failed ? text : QString());
    // The colour is already set by now, so the same text can still turn from a hint into a
    // refusal.
    if (m_note->text() == text)
        return;
    // Measured on both sides of the change, so the menu is disturbed only when the number of lines
    // differs.
    const int before = heightForWidth(width());
    m_note->setText(text);
    if (heightForWidth(width()) != before)
        grow();
}

void AliasField::grow()
{
    updateGeometry();
    // A menu measures its rows only when told that one of them changed.
    auto* menu = qobject_cast<QMenu*>(parentWidget());
    if (!menu)
        return;
    for (QAction* action : menu->actions()) {
        // The menu knows its rows as actions, so the one that carries this widget has to be found
        // first.
        if (auto* row = qobject_cast<QWidgetAction*>(action); row && row->defaultWidget() == this) {
            QActionEvent changed(QEvent::ActionChanged, row);
            QCoreApplication::sendEvent(menu, &changed);
            return;
        }
    }
}

void AliasField::showHint()
{
    const QString typed = typedName();
    const QString current = currentName();
    // Both sides are empty when the field shows the bare id and no name is set, which leads to the
    // invitation to type one.
    if (typed != current) {
        if (typed.isEmpty())
            setNote(QStringLiteral("Press Return to save (removes the name)."));
        else
            setNote(CustomName::problem(typed).value_or(QStringLiteral("Press Return to save and copy.")));
    } else {
        setNote(current.isEmpty() ? QStringLiteral("Type a name of 6+ characters, then press Return.")
                                  : QStringLiteral("Both links open this file."));
    }
}

void AliasField::update(const std::optional<QString>& alias)
{
    // Stored even during a save, so a save that then fails falls back on the newest name.
    m_saved = alias.value_or(m_id);
    // A save under way shows its own outcome.
    if (m_saving)
        return;
    if (!m_field->hasFocus())
        m_field->setText(m_saved);
    showHint();
}

void AliasField::submit()
{
    if (m_saving)
        return;
    const QString typed = typedName();
    // With "my-name" saved, typing " My-Name " gives the same name: nothing is sent and the field
    // returns to the saved spelling.
    if (typed == currentName()) {
        m_field->setText(m_saved);
        showHint();
        return;
    }
    // Read-only rather than disabled: a disabled field gives the keyboard away, and the next
    // keys would land on another row of the menu.
    m_saving = true;
    m_field->setReadOnly(true);
    setNote(QStringLiteral("Saving…"));
    saving(QPointer<AliasField>(this), m_save, typed);
}

// The arguments are copies held by the coroutine, so the callback and the name outlive the row if
// its menu closes during the save.
QCoro::Task<> AliasField::saving(QPointer<AliasField> self, Save save, QString name)
{
    const std::optional<QString> failure = co_await failureOf(save(name));
    if (!self)
        co_return;
    self->m_saving = false;
    self->m_field->setReadOnly(false);
    if (failure) {
        // m_saved and the typed text stay as they were, so the name can be corrected and Return
        // pressed again.
        self->setNote(*failure, true);
        co_return;
    }
    self->m_saved = name.isEmpty() ? self->m_id : name;
    self->m_field->setText(self->m_saved);
    self->setNote(name.isEmpty() ? QStringLiteral("Custom name removed.")
                                 : QStringLiteral("Saved and copied."));
}

bool AliasField::eventFilter(QObject* watched, QEvent* event)
{
    // Return belongs to the field: left alone it would reach the menu and close it.
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Called for a locked field too; submit() then returns at once, and the key is still
            // consumed.
            submit();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

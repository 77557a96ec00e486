#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

// The custom-link row of an upload's details: "host/" and an editable name, with a note under it
// saying what Return will do, why the typed name will be refused, what happened, or the
// service's refusal in red, wrapped over as many lines as it needs. Return saves through
// `save` without closing the menu, and the field keeps the keyboard throughout. Main thread only.
class AliasField : public QWidget
{
    Q_OBJECT
public:
    // Saves a name (empty removes the custom name); throws Error with the text to show.
    using Save = std::function<QCoro::Task<>(QString name)>;

    static constexpr int initialWidth = 280;
    static constexpr int initialHeight = 66;
    static constexpr int inset = 14;

    AliasField(const QString& host, const QString& id, const std::optional<QString>& alias, Save save,
               QWidget* parent = nullptr);

    // The name now in effect, from a fresh read of the share. A field being edited keeps its text;
    // the note follows the new name unless a save is under way.
    void update(const std::optional<QString>& alias);
    // Saves the typed name when it differs from the current one; otherwise restores the field.
    void submit();
    // Recomputes the note from what is typed.
    void showHint();

    QString saved() const { return m_saved; }
    QLineEdit* field() const { return m_field; }
    QLabel* note() const { return m_note; }
    // The note's whole text.
    QString noteText() const { return m_noteText; }
    QLabel* prefix() const { return m_prefix; }

    // The typed text trimmed of spaces and tabs, in lower case; "" for nothing or the id itself.
    QString typedName() const;
    QString currentName() const;

    // Whether a save is under way; the field is read-only meanwhile.
    bool isSaving() const { return m_saving; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<> saving(QPointer<AliasField> self, Save save, QString name);
    void setNote(const QString& text, bool failed = false);
    // Tells the menu showing the field that it has grown or shrunk.
    void grow();

    QLabel* m_title = nullptr;
    QLabel* m_prefix = nullptr;
    QLineEdit* m_field = nullptr;
    QLabel* m_note = nullptr;
    QString m_id;
    QString m_saved;
    QString m_noteText;
    Save m_save;
    bool m_saving = false;
};

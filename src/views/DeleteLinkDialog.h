#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class QDialogButtonBox;
class QLabel;
class QPushButton;

// Asks before a share's link is revoked for everyone. "Cancel" is the default, so Return
// does not delete. "Delete Link" runs `remove` and keeps the dialog open meanwhile
// ("Deleting…"); it closes accepted once that succeeds, and shows the failure in red with
// both buttons usable again otherwise. Main thread only.
class DeleteLinkDialog : public QDialog
{
    Q_OBJECT
public:
    // Revokes the link; throws Error with the text to show.
    using Remove = std::function<QCoro::Task<>()>;

    DeleteLinkDialog(const QString& fileName, Remove remove, QWidget* parent = nullptr);

    // As if "Delete Link" was clicked.
    void confirm();

    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* note() const { return m_note; }

private:
    static QCoro::Task<> removing(QPointer<DeleteLinkDialog> self, Remove remove);
    void setNote(const QString& text, bool failed);

    QLabel* m_note = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_cancel = nullptr;
    Remove m_remove;
};

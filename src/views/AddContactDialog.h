#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// The sheet that asks for a contact's address. "Add" is the default button and stays
// disabled while the address is blank; it asks for the addition and leaves closing to the
// outcome, so a refusal is shown here and the address can be corrected. Escape and "Cancel"
// close it without a request.
class AddContactDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int paneWidth = 340;

    explicit AddContactDialog(QWidget* parent = nullptr);

    // Empties the field, for the next opening.
    void clear();
    QString address() const;
    // The refusal of the last addition, in red under the field; empty hides it.
    void setError(const QString& text);
    QString error() const;

    QLineEdit* field() const { return m_field; }
    QPushButton* addButton() const { return m_add; }

signals:
    // "Add" or Return with an address.
    void addRequested();

private:
    QLabel* m_error;
    QLineEdit* m_field;
    QPushButton* m_add;
};

#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// The sheet that asks for a contact's address. "Add" is the default button and stays
// disabled while the address is blank; Escape and "Cancel" close it without a request.
class AddContactDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int paneWidth = 340;

    explicit AddContactDialog(QWidget* parent = nullptr);

    // Empties the field, for the next opening.
    void clear();
    QString address() const;

    QLineEdit* field() const { return m_field; }
    QPushButton* addButton() const { return m_add; }

private:
    QLineEdit* m_field;
    QPushButton* m_add;
};

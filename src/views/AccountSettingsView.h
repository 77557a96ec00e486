#pragma once

#include "core/Contact.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class Account;
class AddContactDialog;
class ElidedLabel;
class FormSection;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;
class SecondaryLabel;

// The Users pane: sign-in by e-mailed code while signed out; the address, "Sign Out" and
// the contact list while signed in. It renders the account store and keeps only the
// state of what is being typed. A request started here disables the whole pane until it
// ends, so at most one runs at a time; its failure shows in the feedback line. 480 wide,
// as tall as its content.
class AccountSettingsView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int paneWidth = 480;
    static constexpr int listHeight = 190;

    // `account` must outlive the view.
    explicit AccountSettingsView(Account& account, QWidget* parent = nullptr);
    ~AccountSettingsView() override;

    // What the list says about a contact.
    static QString describe(const Contact& contact);

    // Each returns at once; the request runs in the background.
    void requestCode();
    void signIn();
    void change(const QString& address, bool add);
    void removeSelected();
    // Opens the add-contact sheet with an empty field.
    void addContact();

    bool isBusy() const { return m_busy; }
    bool codeSent() const { return m_codeSent; }
    const std::optional<QString>& selection() const { return m_selection; }
    QString feedback() const;
    AddContactDialog* addContactDialog() const { return m_sheet; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildSignedOut();
    void buildSignedIn();
    void render();
    void renderContacts();
    void renderSelection();
    void addBackButton(QListWidgetItem* item, const QString& email);
    void addFromSheet();
    void setBusy(bool busy);
    void setFeedback(const QString& text);
    void setCode(const QString& code);
    void codeEdited(const QString& text);
    void run(QCoro::Task<> body);

    static QCoro::Task<> finish(QPointer<AccountSettingsView> self, QCoro::Task<> body);
    static QCoro::Task<> requestCodeBody(QPointer<AccountSettingsView> self, QString address);
    static QCoro::Task<> signInBody(QPointer<AccountSettingsView> self, QPointer<Account> account,
                                    QString address, QString code);
    static QCoro::Task<> addBody(QPointer<AccountSettingsView> self, QPointer<Account> account,
                                 QString address);
    static QCoro::Task<> changeBody(QPointer<AccountSettingsView> self, QPointer<Account> account,
                                    QString address, bool add);

    Account& m_account;
    bool m_codeSent = false;
    bool m_busy = false;
    bool m_filtering = false;
    std::optional<QString> m_selection;
    QPointer<QWidget> m_focusBeforeBusy;

    FormSection* m_signedOut = nullptr;
    QLineEdit* m_email = nullptr;
    QWidget* m_codeRow = nullptr;
    QLineEdit* m_code = nullptr;
    QPushButton* m_sendCode = nullptr;
    QPushButton* m_sendNewCode = nullptr;
    QPushButton* m_signIn = nullptr;

    FormSection* m_accountSection = nullptr;
    ElidedLabel* m_address = nullptr;
    FormSection* m_contactsSection = nullptr;
    QListWidget* m_list = nullptr;
    SecondaryLabel* m_empty = nullptr;
    QToolButton* m_add = nullptr;
    QToolButton* m_remove = nullptr;

    SecondaryLabel* m_feedback = nullptr;
    AddContactDialog* m_sheet = nullptr;
};

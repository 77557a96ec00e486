#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>

#include <memory>

class Account;
class Banner;
class CredentialStore;
class NotificationCenter;
class Pasteboard;
class Workspace;

// The app's account: the store with its desktop parts, and its object on the session
// bus through which `velloq account` and `velloq contacts` act on the running app.
class AccountService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.velloq.Velloq.Account")
public:
    static constexpr char objectPath[] = "/app/velloq/Velloq/Account";
    static constexpr char interfaceName[] = "app.velloq.Velloq.Account";
    static constexpr char errorName[] = "app.velloq.Velloq.Error";

    // Sends read from and received content goes to `pasteboard`, which must outlive the
    // service; without one, a process with a display uses the system clipboard itself.
    explicit AccountService(const QString& archive, Pasteboard* pasteboard = nullptr,
                            QObject* parent = nullptr);
    ~AccountService() override;

    Account& account() { return *m_account; }
    // Makes the methods below reachable on the bus; false when the bus refused.
    bool publish(QDBusConnection bus = QDBusConnection::sessionBus());

    // Failures come back as errorName with the message for the user.
public slots:
    Q_SCRIPTABLE void SignIn(const QString& email, const QString& code);
    Q_SCRIPTABLE void SignOut();
    // The signed-in address; empty when signed out.
    Q_SCRIPTABLE QString Email();
    // Each answers with the contact list as a JSON array, fresh from the service.
    Q_SCRIPTABLE QString Contacts();
    // The list as the app holds it now, without asking the service.
    Q_SCRIPTABLE QString KnownContacts();
    Q_SCRIPTABLE QString ContactAdd(const QString& email);
    Q_SCRIPTABLE QString ContactRemove(const QString& email);
    // Starts sending to the contact: `source` "clipboard" (the current one), "files"
    // (`values` are absolute paths) or "text" (`values` holds the text). Answers once
    // the send started; SendProgress and SendEnded follow.
    Q_SCRIPTABLE void Send(const QString& to, const QString& source, const QStringList& values);
    Q_SCRIPTABLE void CancelSend(const QString& to);

signals:
    Q_SCRIPTABLE void SendProgress(const QString& to, double progress);
    // `body` is the notification's text; empty when the send was cancelled.
    Q_SCRIPTABLE void SendEnded(const QString& to, bool succeeded, const QString& body);

private:
    std::unique_ptr<CredentialStore> m_credentials;
    std::unique_ptr<NotificationCenter> m_notifications;
    std::unique_ptr<Workspace> m_workspace;
    std::unique_ptr<Banner> m_banner;
    std::unique_ptr<Pasteboard> m_ownPasteboard;
    std::unique_ptr<Account> m_account;
    bool m_published = false;
};

#pragma once

#include <QString>

#include <memory>

class Account;
class Banner;
class CredentialStore;
class NotificationCenter;
class Pasteboard;
class Workspace;

// The account of a command that runs without the app: the store with the desktop's
// keyring, notifications and file manager. Such a process sends but never receives.
class LocalAccount
{
public:
    // A process with a display sends from and saves into the system clipboard; without
    // one there is no clipboard. Without windows, outcomes the notifications cannot show
    // are only logged.
    explicit LocalAccount(const QString& archive);
    ~LocalAccount();

    Account& account() { return *m_account; }
    // The account once it has read its archive.
    Account& loaded();

private:
    std::unique_ptr<CredentialStore> m_credentials;
    std::unique_ptr<NotificationCenter> m_notifications;
    std::unique_ptr<Workspace> m_workspace;
    std::unique_ptr<Banner> m_banner;
    std::unique_ptr<Pasteboard> m_pasteboard;
    std::unique_ptr<Account> m_account;
};

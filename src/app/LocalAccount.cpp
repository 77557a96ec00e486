#include "app/LocalAccount.h"

#include "platform/ClipboardPasteboard.h"
#include "platform/DesktopWorkspace.h"
#include "platform/FreedesktopNotificationCenter.h"
#include "platform/KeychainCredentialStore.h"
#include "platform/LogBanner.h"
#include "stores/Account.h"
#include "views/CopyNotice.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>

namespace {

// Without a notification server, exchange outcomes show in the floating notice;
// a process without windows can only log them.
std::unique_ptr<Banner> fallbackBanner()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return std::make_unique<CopyNotice>();
    return std::make_unique<LogBanner>();
}

} // namespace

LocalAccount::LocalAccount(const QString& archive)
    : m_credentials(std::make_unique<KeychainCredentialStore>()),
      m_notifications(std::make_unique<FreedesktopNotificationCenter>()),
      m_workspace(std::make_unique<DesktopWorkspace>()), m_banner(fallbackBanner()),
      m_account(std::make_unique<Account>(archive, *m_credentials, *m_notifications, *m_banner, *m_workspace))
{
    // Only a process with a display has a clipboard to send from and receive into.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        m_pasteboard = std::make_unique<ClipboardPasteboard>();
    m_account->setPasteboard(m_pasteboard.get());
    m_account->setReceives(false);
}

LocalAccount::~LocalAccount() = default;

Account& LocalAccount::loaded()
{
    if (!m_account->isLoaded()) {
        QEventLoop loop;
        QObject::connect(m_account.get(), &Account::loaded, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return *m_account;
}

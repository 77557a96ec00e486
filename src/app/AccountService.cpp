#include "app/AccountService.h"

#include "app/AccountCommand.h"
#include "app/SendCommand.h"
#include "core/Error.h"
#include "platform/ClipboardPasteboard.h"
#include "platform/DesktopWorkspace.h"
#include "platform/FreedesktopNotificationCenter.h"
#include "platform/KeychainCredentialStore.h"
#include "platform/LogBanner.h"
#include "services/AccountAPI.h"
#include "stores/Account.h"
#include "views/CopyNotice.h"

#include <QApplication>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QPointer>

namespace {

// Answers a delayed bus call once `work` ends: its text, or its error.
QCoro::Task<> answer(QDBusConnection bus, QDBusMessage call, QCoro::Task<QString> work)
{
    try {
        const QString text = co_await std::move(work);
        bus.send(call.createReply(text));
    } catch (const Error& error) {
        bus.send(call.createErrorReply(QLatin1String(AccountService::errorName), error.description()));
    } catch (...) {
        bus.send(call.createErrorReply(QLatin1String(AccountService::errorName), QStringLiteral("Failed.")));
    }
}

QCoro::Task<QString> afterward(QCoro::Task<> work, QPointer<AccountService> service)
{
    co_await std::move(work);
    co_return service ? AccountCommand::contactsJson(service->account().contacts()) : QString();
}

QCoro::Task<QString> freshContacts(std::optional<AccountAPI> api)
{
    if (!api)
        throw Error(QStringLiteral("Not signed in."));
    const AccountState state = co_await api->account();
    co_return AccountCommand::contactsJson(state.contacts);
}

// Without a notification server, exchange outcomes show in the floating notice;
// a process without windows can only log them.
std::unique_ptr<Banner> fallbackBanner()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return std::make_unique<CopyNotice>();
    return std::make_unique<LogBanner>();
}

} // namespace

AccountService::AccountService(const QString& archive, Pasteboard* pasteboard, QObject* parent)
    : QObject(parent), m_credentials(std::make_unique<KeychainCredentialStore>()),
      m_notifications(std::make_unique<FreedesktopNotificationCenter>()),
      m_workspace(std::make_unique<DesktopWorkspace>()), m_banner(fallbackBanner()),
      m_account(std::make_unique<Account>(archive, *m_credentials, *m_notifications, *m_banner, *m_workspace))
{
    // Only a process with a display has a clipboard to send from and receive into.
    if (!pasteboard && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_ownPasteboard = std::make_unique<ClipboardPasteboard>();
        pasteboard = m_ownPasteboard.get();
    }
    m_account->setPasteboard(pasteboard);
    connect(m_account.get(), &Account::sendingChanged, this, [this] {
        const auto& sending = m_account->sending();
        for (auto it = sending.begin(); it != sending.end(); ++it)
            emit SendProgress(it.key(), it.value());
    });
    connect(m_account.get(), &Account::sendEnded, this, &AccountService::SendEnded);
}

AccountService::~AccountService()
{
    if (m_published)
        QDBusConnection::sessionBus().unregisterObject(QLatin1String(objectPath));
}

bool AccountService::publish(QDBusConnection bus)
{
    m_published =
        bus.registerObject(QLatin1String(objectPath), this,
                           QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals);
    return m_published;
}

void AccountService::SignIn(const QString& email, const QString& code)
{
    setDelayedReply(true);
    answer(connection(), message(), afterward(m_account->signIn(email, code), this));
}

void AccountService::SignOut()
{
    setDelayedReply(true);
    answer(connection(), message(), afterward(m_account->signOut(), this));
}

QString AccountService::Email()
{
    return m_account->email().value_or(QString());
}

QString AccountService::KnownContacts()
{
    return AccountCommand::contactsJson(m_account->contacts());
}

QString AccountService::Contacts()
{
    setDelayedReply(true);
    std::optional<AccountAPI> api;
    if (const auto& saved = m_account->saved())
        api = AccountAPI(saved->server, saved->token);
    m_account->refresh();
    answer(connection(), message(), freshContacts(std::move(api)));
    return {};
}

QString AccountService::ContactAdd(const QString& email)
{
    setDelayedReply(true);
    if (!m_account->saved())
        sendErrorReply(QLatin1String(errorName), QStringLiteral("Not signed in."));
    else
        answer(connection(), message(), afterward(m_account->contactAdd(email), this));
    return {};
}

QString AccountService::ContactRemove(const QString& email)
{
    setDelayedReply(true);
    if (!m_account->saved())
        sendErrorReply(QLatin1String(errorName), QStringLiteral("Not signed in."));
    else
        answer(connection(), message(), afterward(m_account->contactRemove(email), this));
    return {};
}

void AccountService::Send(const QString& to, const QString& source, const QStringList& values)
{
    try {
        SendCommand::start(*m_account, to, source, values);
    } catch (const Error& error) {
        sendErrorReply(QLatin1String(errorName), error.description());
    }
}

void AccountService::CancelSend(const QString& to)
{
    m_account->cancelSend(to);
}

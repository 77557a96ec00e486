#pragma once

#include "app/AccountCalls.h"

class Account;

// The account's bus calls done on the app's Account store.
class AccountActions : public AccountCalls
{
public:
    // `account` must outlive the actions; a task that ends after the account is gone
    // gives an empty list.
    explicit AccountActions(Account& account) : m_account(account) {}

    QCoro::Task<QString> signIn(QString email, QString code) override;
    QCoro::Task<QString> signOut() override;
    QString email() override;
    QCoro::Task<QString> contacts() override;
    QString knownContacts() override;
    QCoro::Task<QString> contactAdd(QString email) override;
    QCoro::Task<QString> contactRemove(QString email) override;
    void send(const QString& to, const QString& source, const QStringList& values) override;
    void cancelSend(const QString& to) override;

private:
    // The contact list once `work` has ended.
    QCoro::Task<QString> afterward(QCoro::Task<> work);

    Account& m_account;
};

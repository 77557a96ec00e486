#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

// What the app does for each call on its account's bus object (AccountService), one
// method a call. Main thread only. A refusal throws Error with the sentence for the user;
// in a task it comes through co_await. Contact lists are JSON arrays of contact records.
class AccountCalls
{
public:
    virtual ~AccountCalls() = default;

    // Each gives the contact list as the app holds it afterwards.
    virtual QCoro::Task<QString> signIn(QString email, QString code) = 0;
    virtual QCoro::Task<QString> signOut() = 0;
    // The signed-in address; empty when signed out.
    virtual QString email() = 0;
    // The list fresh from the service.
    virtual QCoro::Task<QString> contacts() = 0;
    // The list as the app holds it now, without asking the service.
    virtual QString knownContacts() = 0;
    virtual QCoro::Task<QString> contactAdd(QString email) = 0;
    virtual QCoro::Task<QString> contactRemove(QString email) = 0;
    // Starts sending to the contact: `source` "clipboard" (the current one), "files"
    // (`values` are absolute paths) or "text" (`values` holds the text).
    virtual void send(const QString& to, const QString& source, const QStringList& values) = 0;
    virtual void cancelSend(const QString& to) = 0;
};

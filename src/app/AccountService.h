#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

class AccountCalls;

// The app's account on the session bus, through which `velloq account`, `velloq contacts`
// and `velloq send` act on the running app. Each call goes to AccountCalls; a delayed one
// is answered when its task ends.
class AccountService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.velloq.Velloq.Account")
public:
    static constexpr char objectPath[] = "/app/velloq/Velloq/Account";
    static constexpr char interfaceName[] = "app.velloq.Velloq.Account";

    // `calls` must outlive the service.
    explicit AccountService(AccountCalls& calls, QObject* parent = nullptr);
    ~AccountService() override;

    // Makes the methods below reachable on the bus; false when the bus refused.
    bool publish(QDBusConnection bus = QDBusConnection::sessionBus());

    // Tell the bus how a send goes.
    void announceSendProgress(const QString& to, double progress);
    void announceSendEnded(const QString& to, bool succeeded, const QString& body);

    // Each does what its AccountCalls method says; a refusal answers with
    // BusReply::errorName and the message for the user. SignIn, SignOut, Contacts,
    // ContactAdd and ContactRemove answer with the contact list once their work has ended;
    // Send answers once the send started, and SendProgress and SendEnded follow.
public slots:
    Q_SCRIPTABLE void SignIn(const QString& email, const QString& code);
    Q_SCRIPTABLE void SignOut();
    Q_SCRIPTABLE QString Email();
    Q_SCRIPTABLE QString Contacts();
    Q_SCRIPTABLE QString KnownContacts();
    Q_SCRIPTABLE QString ContactAdd(const QString& email);
    Q_SCRIPTABLE QString ContactRemove(const QString& email);
    Q_SCRIPTABLE void Send(const QString& to, const QString& source, const QStringList& values);
    Q_SCRIPTABLE void CancelSend(const QString& to);

signals:
    Q_SCRIPTABLE void SendProgress(const QString& to, double progress);
    // `body` is the notification's text; empty when the send was cancelled.
    Q_SCRIPTABLE void SendEnded(const QString& to, bool succeeded, const QString& body);

private:
    // Answers the current call once the task has ended.
    template <typename Task> void answerLater(Task work);

    AccountCalls& m_calls;
    bool m_published = false;
};

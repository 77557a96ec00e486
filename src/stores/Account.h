#pragma once

#include "core/Contact.h"
#include "core/Exchange.h"
#include "core/Message.h"
#include "services/AccountAPI.h"
#include "services/Clipboard.h"
#include "services/ClipboardPayload.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class Banner;
class CancelToken;
class CredentialStore;
class NotificationCenter;
class Notifier;
class Pasteboard;
class Workspace;

// The signed-in user of the clipboard exchange: the saved sign-in, the contact list,
// the sends in progress and the exchange history. Main thread only. The sign-in is
// saved in Account.json (never the token, which lives in the credential store) and the
// history in Exchanges.json beside it.
class Account : public QObject
{
    Q_OBJECT
public:
    // A running background task: raising the token stops it.
    using TaskHandle = std::shared_ptr<CancelToken>;

    // The saved sign-in.
    struct Saved
    {
        QString email;
        QString token;
        QUrl server;
        friend bool operator==(const Saved&, const Saved&) = default;
    };

    // Reads the saved sign-in and the history at once; the token comes from the
    // credential store in the background, and `loaded` follows. The collaborators
    // must outlive the account.
    Account(QString archive, CredentialStore& credentials, NotificationCenter& notifications, Banner& banner,
            Workspace& workspace, QObject* parent = nullptr);
    ~Account() override;

    const std::optional<QString>& email() const { return m_email; }
    const QList<Contact>& contacts() const { return m_contacts; }
    // Contact address to progress, 0 to 1, per send in progress.
    const QMap<QString, double>& sending() const { return m_sending; }
    // Newest first.
    const QList<Exchange>& exchanges() const { return m_exchanges; }
    // The entries with exactly this contact, in the same order.
    QList<Exchange> exchanges(const QString& contact) const;
    const std::optional<Saved>& saved() const { return m_saved; }
    const QHash<QString, TaskHandle>& sendTasks() const { return m_sendTasks; }
    const TaskHandle& poller() const { return m_poller; }
    // A short-lived process (the command line) must not receive: it would acknowledge
    // messages into a clipboard that vanishes with it.
    void setReceives(bool receives) { m_receives = receives; }
    Notifier& notifier() const { return *m_notifier; }
    QString archive() const { return m_archive; }
    QString exchangesFile() const;

    // True when the sign-in is saved for the next start (file and keyring).
    bool isArchived() const { return m_archivedKey.has_value(); }
    // True once the saved sign-in has been read completely (token included).
    bool isLoaded() const { return m_loaded; }

    // At launch: with a saved sign-in for the current service, starts notifications
    // and the inbox; a sign-in for another service is dropped. Waits for the load.
    void start();
    // At termination: stops the inbox and tells the service the user goes offline,
    // blocking for at most 1.5 s.
    void stop();

    // Throws the service's error; nothing changes then.
    QCoro::Task<> signIn(QString email, QString code);
    // Signs out here at once; the returned task ends when the service has been told and
    // the token is gone from the credential store. Dropping it is fine.
    QCoro::Task<> signOut();
    // Both do nothing while signed out; throw the service's error.
    QCoro::Task<> contactAdd(QString email);
    QCoro::Task<> contactRemove(QString email);
    // Reloads the contacts in the background; failures are ignored.
    void refresh();

    // Adds an entry at the front, keeping each contact's newest `historyLimit`, and saves.
    void record(Exchange exchange);
    // Writes the history file; a failure is logged and the memory keeps the history.
    void saveExchanges();

    // Sends the current clipboard to the contact; returns at once. Ignored while a send
    // to the same contact runs, or when signed out.
    void send(const QString& to);
    // Makes the content to send: the clipboard, or what the command line was given.
    using Capture = std::function<QCoro::Task<ClipboardPayload>()>;
    void send(const QString& to, Capture capture);
    // Stops the send to the contact: the message is withdrawn and nothing is posted.
    void cancelSend(const QString& to);

    // The clipboard that sends read and received content goes to; without one nothing
    // can be captured or applied. Must outlive the account.
    void setPasteboard(Pasteboard* pasteboard) { m_pasteboard = pasteboard; }
    Pasteboard* pasteboard() const { return m_pasteboard; }
    // Received files are saved here; empty for the user's Downloads folder.
    void setDownloads(QString folder) { m_downloads = std::move(folder); }
    // A received representation larger than this goes to Downloads as a file instead of
    // onto the clipboard.
    void setClipboardLimit(qint64 bytes) { m_clipboardLimit = bytes; }

    static constexpr qsizetype historyLimit = 15;
    // Exchanged text kept in the history.
    static constexpr qsizetype textLimit = 20000;
    // The first textLimit characters of `text`.
    static QString cutText(const QString& text);

    // Credential-store entry of the session token: service tokenService, key
    // "<service origin>/<percent-encoded address>".
    static constexpr char tokenService[] = "app.velloq.Velloq.Session";
    static QString tokenKey(const QUrl& server, const QString& email);

signals:
    void emailChanged();
    void contactsChanged();
    void sendingChanged();
    void exchangesChanged();
    void savedChanged();
    void sendTasksChanged();
    void pollerChanged();
    void loaded();
    // A send ended: `body` is what the notification said; empty when it was cancelled.
    void sendEnded(const QString& to, bool succeeded, const QString& body);

protected:
    // Each notifies only on a real change (tasks by identity).
    void setEmail(std::optional<QString> email);
    void setContacts(QList<Contact> contacts);
    void setSending(QMap<QString, double> sending);
    void setSendTasks(QHash<QString, TaskHandle> tasks);
    void setPoller(TaskHandle poller);
    // These always notify.
    void setExchanges(QList<Exchange> exchanges);
    void setSaved(std::optional<Saved> saved);

    // Starts the inbox loop; the receiving side plugs in here.
    virtual void poll();
    // Clears the state and deletes both files now; the returned task ends once the
    // token is gone from the credential store.
    QCoro::Task<> signOutLocally();

    void markDelivered(const QStringList& identifiers);
    // True when the message is done with: saved and acknowledged, gone, or given up
    // on. False leaves it on the service for a later cycle.
    QCoro::Task<bool> receive(Message message, AccountAPI client, TaskHandle token);

private:
    QCoro::Task<> load(QString email, QUrl server, std::optional<QString> fileToken, QList<Contact> contacts);
    QCoro::Task<> persist(Saved saved);
    // Account.json: the sign-in without its token, and the contact list last received, so the
    // menu lists contacts at once at the next launch.
    static QByteArray archiveJson(const QString& email, const QUrl& server, const QList<Contact>& contacts);
    // Keeps the file's contact list in step with the service's.
    void archiveContacts();
    void loadExchanges();
    void startSignedIn();

    static QCoro::Task<> sendBody(QPointer<Account> self, QString to, AccountAPI client, Capture capture,
                                  TaskHandle token);
    // How far a send got: the content captured, the message made for it, and what stopped it.
    struct Outgoing
    {
        std::shared_ptr<const ClipboardPayload> payload;
        std::optional<Message> message;
        std::exception_ptr failure;
    };
    // The steps of sendBody. Captures the content, makes its message and uploads it in
    // chunks; a failure (or the account going away) ends up in `failure`, never thrown.
    static QCoro::Task<Outgoing> transmit(QPointer<Account> self, QString to, AccountAPI client,
                                          Capture capture, TaskHandle token);
    void showProgress(const QString& to, const TaskHandle& token, double fraction);
    // Records the exchange and tells the person; the notice's text.
    QString reportSent(const QString& to, const Outgoing& sent);
    QString reportFailure(const QString& to, const std::exception_ptr& failure);
    bool recipientOnline(const QString& to, const Message& message) const;
    static QCoro::Task<> pollLoop(QPointer<Account> self, TaskHandle token);
    void finishSend(const QString& to, const TaskHandle& token);
    QCoro::Task<bool> acknowledge(const Message& message, const AccountAPI& client);
    // `counted`: the try was already counted (before applying).
    QCoro::Task<bool> receiveFailed(const Message& message, const AccountAPI& client,
                                    const std::exception_ptr& failure, bool counted = false);
    // The tries per message live in Receiving.json beside the history, so they survive
    // a crash while applying.
    QString receivingFile() const;
    void loadReceiveFailures();
    void saveReceiveFailures();
    void forgetReceipts(const QList<Message>& offered);

    CredentialStore& m_credentials;
    Pasteboard* m_pasteboard = nullptr;
    QString m_downloads;
    qint64 m_clipboardLimit = Clipboard::clipboardLimit;
    std::unique_ptr<Notifier> m_notifier;
    QString m_archive;

    std::optional<QString> m_email;
    QList<Contact> m_contacts;
    QMap<QString, double> m_sending;
    QList<Exchange> m_exchanges;
    std::optional<Saved> m_saved;
    QHash<QString, TaskHandle> m_sendTasks;
    TaskHandle m_poller;
    bool m_receives = true;
    // Failed tries per received message id; bounded before the message is given up.
    QHash<QString, int> m_receiveFailures;
    // Messages already applied whose acknowledgement has not gone through yet:
    // offered again, they are only acknowledged, never applied twice.
    QSet<QString> m_unacknowledged;

    // The credential-store key of the sign-in in Account.json, read or not.
    std::optional<QString> m_archivedKey;
    bool m_loaded = false;
    bool m_startRequested = false;
    // Bumped by every sign-in and sign-out, so late answers of an earlier one are dropped.
    quint64 m_generation = 0;
};

#pragma once

#include <QDBusContext>
#include <QObject>
#include <QStringList>

#include <functional>

// The app's object on the session bus: one instance per session owns the name, and
// later launches and the command line reach it here.
class SessionService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.velloq.Velloq")
public:
    static constexpr char serviceName[] = "app.velloq.Velloq";
    static constexpr char objectPath[] = "/app/velloq/Velloq";
    // The error name of a failed Share, Retry, Cancel, Delete, Expire or LimitDownloads; its message is for
    // the user.
    static constexpr char errorName[] = "app.velloq.Velloq.Error";

    enum class Claim
    {
        Owned,
        Taken,
        NoBus
    };

    explicit SessionService(QObject* parent = nullptr);
    ~SessionService() override;

    // Exports the object and takes the name, unless another process holds it.
    Claim claim();
    // Gives the name up before the process ends, so a successor can take it.
    void release();
    // Asks the running instance to reopen. False when nobody answered.
    static bool callReopen(QString* error = nullptr);

    std::function<void()> onReopen;
    // Empty when the files were accepted, otherwise the reason for the user.
    std::function<QString(const QStringList& paths)> onShareFiles;
    // Shares one file; `done` gets the record's id once its link is copied, or the
    // failure's message.
    using Done = std::function<void(const QString& id, const QString& error)>;
    std::function<void(const QString& path, Done done)> onShare;
    // The record as JSON (no token), empty when there is none.
    std::function<QString(const QString& id)> onTransfer;
    // Empty when done, otherwise the reason.
    std::function<QString(const QString& id)> onRetry;
    std::function<QString(const QString& id)> onCancel;
    // Reads the active file manager's selection; `answer` gets the text the user was
    // shown, empty when the item went on.
    using Answer = std::function<void(const QString& shown)>;
    std::function<void(Answer answer)> onShareSelection;
    // Revokes the share and forgets its record; `done` gets the id, or the failure's message.
    std::function<void(const QString& id, Done done)> onDelete;
    // Lets the link expire `seconds` from now (0: never); `done` gets the id, or the failure's
    // message.
    std::function<void(const QString& id, qint64 seconds, Done done)> onExpire;
    // Lets the link allow `count` complete downloads (0: any number); `done` as for onExpire.
    std::function<void(const QString& id, qint64 count, Done done)> onLimitDownloads;
    // Shows the window with every upload.
    std::function<void()> onShowHistory;

    // Tells the bus that a record changed (empty JSON: it was removed).
    void announceTransfer(const QString& id, const QString& json);

public slots:
    Q_SCRIPTABLE void Reopen();
    Q_SCRIPTABLE QString ShareFiles(const QStringList& paths);
    // Answers with the new or reused record's id once its link is on the clipboard.
    Q_SCRIPTABLE QString Share(const QString& path);
    Q_SCRIPTABLE QString Transfer(const QString& id);
    Q_SCRIPTABLE void Retry(const QString& id);
    Q_SCRIPTABLE void Cancel(const QString& id);
    // Answers once the selection is read: empty when its file went on, otherwise what
    // the user was told.
    Q_SCRIPTABLE QString ShareSelection();
    // Answers once the service has revoked the link.
    Q_SCRIPTABLE void Delete(const QString& id);
    // Answers once the service has taken the link's expiry, `seconds` from now (0: never).
    Q_SCRIPTABLE void Expire(const QString& id, qlonglong seconds);
    // Answers once the service has taken the link's download limit, `count` (0: none).
    Q_SCRIPTABLE void LimitDownloads(const QString& id, qlonglong count);
    // Opens "All Uploads" in front.
    Q_SCRIPTABLE void ShowHistory();

signals:
    // A record's JSON after every change; empty once the record is gone.
    Q_SCRIPTABLE void TransferChanged(const QString& id, const QString& json);

private:
    // Answers the current call later, through the returned callback: the id (when
    // `withId`) or nothing, or an error with the given message.
    Done replyLater(bool withId);

    bool owned = false;
};

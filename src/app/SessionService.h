#pragma once

#include <QDBusContext>
#include <QObject>
#include <QStringList>

class SessionCalls;

// The app's object on the session bus: one instance per session owns the name, and
// later launches and the command line reach it here. Each call goes to SessionCalls; a
// delayed one is answered when its task ends.
class SessionService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.velloq.Velloq")
public:
    static constexpr char serviceName[] = "app.velloq.Velloq";
    static constexpr char objectPath[] = "/app/velloq/Velloq";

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

    // Makes the calls below reach `calls`, which must stay until served again (null: until
    // then every call is refused).
    void serve(SessionCalls* calls) { m_calls = calls; }

    // Tells the bus that a record changed (empty JSON: it was removed).
    void announceTransfer(const QString& id, const QString& json);

    // Each does what its SessionCalls method says. A refused Share, Retry, Cancel, Delete,
    // Expire or LimitDownloads answers with BusReply::errorName; Share, ShareSelection, Delete,
    // Expire and LimitDownloads answer once their work has ended.
public slots:
    Q_SCRIPTABLE void Reopen();
    Q_SCRIPTABLE QString ShareFiles(const QStringList& paths);
    Q_SCRIPTABLE QString Share(const QString& path);
    Q_SCRIPTABLE QString Transfer(const QString& id);
    Q_SCRIPTABLE void Retry(const QString& id);
    Q_SCRIPTABLE void Cancel(const QString& id);
    Q_SCRIPTABLE QString ShareSelection();
    Q_SCRIPTABLE void Delete(const QString& id);
    Q_SCRIPTABLE void Expire(const QString& id, qlonglong seconds);
    Q_SCRIPTABLE void LimitDownloads(const QString& id, qlonglong count);
    Q_SCRIPTABLE void ShowHistory();

signals:
    // A record's JSON after every change; empty once the record is gone.
    Q_SCRIPTABLE void TransferChanged(const QString& id, const QString& json);

private:
    // Refuses the current call with the sentence for the user.
    void refuse(const QString& message);
    // Runs `call` on the calls served; a refusal it throws answers the current call.
    template <typename Call> void answerNow(Call call);
    // Answers the current call once the task `call` gives has ended.
    template <typename Call> void answerLater(Call call);

    SessionCalls* m_calls = nullptr;
    bool owned = false;
};

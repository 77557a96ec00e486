#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class Banner;
class NotificationCenter;
class Transfers;

// Tells the user how background uploads ended: "Upload interrupted" with the file and the
// reason and a "Retry" button when one fails, and "<name> is uploaded" with "Copy Link" when
// one that ran longer than `longUpload` completes. A desktop notification where a
// notification server answers, the floating notice otherwise (without buttons: the menu
// has them). Uploads left unfinished by an earlier run start nothing, so start-up is
// silent. Main thread only.
class UploadNotifier : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 longUploadMs = 30'000;

    // The collaborators must outlive the notifier. While `resumes` answers true, uploads are
    // retried by themselves, and an upload that fails again is not announced again until it
    // completes.
    UploadNotifier(Transfers& transfers, NotificationCenter& center, Banner& banner,
                   std::function<bool()> resumes = {}, QObject* parent = nullptr);

    // Asks whether notifications can be shown; until the answer, the notice stands in.
    void start();
    bool allowed() const { return m_allowed; }

    static constexpr char retryAction[] = "retry";
    static constexpr char copyAction[] = "copy-link";

signals:
    // Each answer to start().
    void answered(bool allowed);

private:
    void activeChanged();
    void ended(const QString& id, qint64 ranMs);
    void post(const QString& title, const QString& body, bool failure, const QString& id,
              const QString& action, const QString& label);
    void invoked(const QString& id, const QString& action);

    Transfers& m_transfers;
    NotificationCenter& m_center;
    Banner& m_banner;
    bool m_allowed = false;
    std::function<bool()> m_resumes;
    // When each running upload started, on the monotonic clock.
    QHash<QString, qint64> m_started;
    // Interruptions announced, until their upload completes or goes.
    QSet<QString> m_announced;
};

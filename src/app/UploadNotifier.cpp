/*
 * Tells the user how uploads ended, by comparing the set of active uploads with the start times
 * kept from earlier changes. An id that leaves the set goes to ended(), which looks up its record
 * and decides whether the outcome deserves a message. post() then picks a system notification or
 * the in-app banner, depending on the answer start() obtained. A notification's button comes back
 * through invoked(), which acts on the upload with that id.
 */
#include "app/UploadNotifier.h"

#include "core/Log.h"
#include "core/Transfer.h"
#include "platform/Banner.h"
#include "platform/NotificationCenter.h"
#include "services/Clock.h"
#include "stores/Transfers.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QPointer>

namespace {

QString fileName(const Transfer& transfer)
{
    return QFileInfo(transfer.source.path()).fileName();
}

QCoro::Task<> askAvailability(QPointer<UploadNotifier> notifier, NotificationCenter* center,
                              std::function<void(bool)> apply)
{
    const NotificationCenter::Availability answer = co_await center->availability();
    // The notifier may have been destroyed while the answer was awaited; the guarded pointer is
    // then null.
    if (!notifier)
        co_return;
    if (!answer.available)
        qCInfo(lcFinder, "Notifications unavailable: %s", qUtf8Printable(answer.why));
    apply(answer.available);
}

} // namespace

UploadNotifier::UploadNotifier(Transfers& transfers, NotificationCenter& center, Banner& banner,
                               std::function<bool()> resumes, QObject* parent)
    : QObject(parent), m_transfers(transfers), m_center(center), m_banner(banner),
      m_resumes(std::move(resumes))
{
    connect(&m_transfers, &Transfers::activeChanged, this, &UploadNotifier::activeChanged);
    connect(&m_center, &NotificationCenter::actionInvoked, this, &UploadNotifier::invoked);
    // Picks up uploads already running; their duration counts from this moment.
    activeChanged();
}

void UploadNotifier::start()
{
    QPointer<UploadNotifier> self(this);
    askAvailability(self, &m_center, [self](bool available) {
        if (!self)
            return;
        self->m_allowed = available;
        emit self->answered(available);
    });
}

void UploadNotifier::activeChanged()
{
    const qint64 now = Clock::system().now();
    const QSet<QString>& active = m_transfers.active();
    for (const QString& id : active) {
        if (!m_started.contains(id))
            m_started.insert(id, now);
    }
    // With a started at 1000 and only b active at 61000, b is entered with 61000, while a is
    // erased and ended with a run of 60000 ms.
    for (auto it = m_started.begin(); it != m_started.end();) {
        if (active.contains(it.key())) {
            ++it;
            continue;
        }
        // A copy, because erasing the entry destroys the key that ended() still needs.
        const QString id = it.key();
        const qint64 ran = now - it.value();
        it = m_started.erase(it);
        ended(id, ran);
    }
}

void UploadNotifier::ended(const QString& id, qint64 ranMs)
{
    const Transfer* record = nullptr;
    for (const Transfer& transfer : m_transfers.recent()) {
        if (transfer.id == id) {
            record = &transfer;
            break;
        }
    }
    // Cancelled or deleted: the user did it and knows.
    if (!record) {
        // Forgets the earlier failure, so the set holds no ids of vanished records.
        m_announced.remove(id);
        return;
    }
    if (record->status == QLatin1String("ready")) {
        m_announced.remove(id);
        // Short uploads finish silently, including one that ran for exactly the limit.
        if (ranMs > longUploadMs)
            post(QStringLiteral("%1 is uploaded").arg(fileName(*record)), record->url.toString(), false, id,
                 QLatin1String(copyAction), QStringLiteral("Copy Link"));
        return;
    }
    // Stopped without a failure: the app is quitting.
    if (!record->error)
        return;
    // Read before the insert, so the first failure is always posted. Later ones for the same id
    // stay silent while m_resumes returns true, until the upload completes or its record goes.
    // Without that callback, each failure is posted.
    const bool repeated = m_announced.contains(id);
    m_announced.insert(id);
    if (repeated && m_resumes && m_resumes())
        return;
    post(QStringLiteral("Upload interrupted"),
         QStringLiteral("%1: %2").arg(fileName(*record), *record->error), true, id,
         QLatin1String(retryAction), QStringLiteral("Retry"));
}

void UploadNotifier::post(const QString& title, const QString& body, bool failure, const QString& id,
                          const QString& action, const QString& label)
{
    // The banner gets only texts and a symbol: the action, its label and the id are dropped.
    if (!m_allowed) {
        m_banner.show(title, body,
                      failure ? QStringLiteral("exclamationmark.triangle.fill")
                              : QStringLiteral("checkmark.circle.fill"));
        return;
    }
    NotificationCenter::Notification notification;
    notification.title = title;
    notification.body = body;
    notification.failure = failure;
    notification.actions = {{action, label}};
    // Ties the notification to its upload, whose id invoked() needs to find the record.
    notification.tag = id;
    m_center.add(notification);
}

void UploadNotifier::invoked(const QString& id, const QString& action)
{
    if (action == QLatin1String(retryAction)) {
        m_transfers.retry(id);
        return;
    }
    if (action != QLatin1String(copyAction))
        return;
    // The link is looked up at the click, not stored in the notification; if the record has gone
    // by then, nothing is copied.
    for (const Transfer& transfer : m_transfers.recent()) {
        if (transfer.id == id) {
            m_transfers.copy(transfer.url);
            return;
        }
    }
}

/*
 * Sends a message either to the desktop's notification service or to the banner, depending on the
 * last availability answer. start() asks the center in a coroutine and keeps the answer in
 * m_allowed, which post() reads; before the first answer that flag is false, so the banner serves.
 * Clicks return from the center as path lists and end in the workspace.
 */
#include "Notifier.h"

#include "core/Log.h"
#include "platform/Banner.h"
#include "platform/NotificationCenter.h"
#include "platform/Workspace.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

namespace {

QCoro::Task<> askAvailability(QPointer<Notifier> notifier, NotificationCenter* center,
                              std::function<void(bool)> apply)
{
    const NotificationCenter::Availability answer = co_await center->availability();
    // The notifier may have been destroyed during the wait; its answer is then dropped.
    if (!notifier)
        co_return;
    if (!answer.available)
        qCInfo(lcAccount, "Notifications unavailable: %s", qUtf8Printable(answer.why));
    apply(answer.available);
}

} // namespace

Notifier::Notifier(NotificationCenter& center, Banner& banner, Workspace& workspace, QObject* parent)
    : QObject(parent), m_center(center), m_banner(banner), m_workspace(workspace)
{
    connect(&m_center, &NotificationCenter::activated, this, [this](const QStringList& paths) {
        // Separate work: the click's handler returns before the file manager is asked.
        QTimer::singleShot(0, this, [this, paths] { reveal(paths); });
    });
}

void Notifier::start()
{
    QPointer<Notifier> self(this);
    askAvailability(self, &m_center, [self](bool available) {
        if (!self)
            return;
        self->m_allowed = available;
        emit self->answered(available);
    });
}

void Notifier::post(const QString& title, const QString& body, const QList<QUrl>& reveal, bool failure)
{
    if (!m_allowed) {
        m_banner.show(title, body, QLatin1String(failure ? failureSymbol : successSymbol));
        return;
    }
    NotificationCenter::Notification notification{title, body, failure, {}};
    // A URL that is not a local file becomes an empty path, which reveal() skips.
    for (const QUrl& url : reveal)
        notification.reveal.append(url.toLocalFile());
    m_center.add(notification);
}

void Notifier::reveal(const QStringList& paths)
{
    QList<QUrl> existing;
    for (const QString& path : paths) {
        // Checked at click time, because files can vanish after the notification was posted.
        if (!path.isEmpty() && QFileInfo::exists(path))
            existing.append(QUrl::fromLocalFile(path));
    }
    if (!existing.isEmpty())
        m_workspace.reveal(existing);
}

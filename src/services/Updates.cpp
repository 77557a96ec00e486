/*
 * Ties the application to a single Updater, which start() creates only for a setup with a feed
 * that Updater::usable accepts. The updater's signals become stored state here, and observers
 * re-read that state after changed(). A staged update reaches the program file by
 * restartToUpdate(), which installs and then asks the app to quit, or by
 * applicationWillTerminate(), which installs during the quit.
 */
#include "services/Updates.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>

Updates::Updates(QObject* parent)
    : QObject(parent),
      m_quit([] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); })
{}

Updates::~Updates() = default;

void Updates::start()
{
    start(Updater::builtIn());
}

void Updates::start(Updater::Setup setup)
{
    // A second start keeps the running updater. After a refused setup m_controller is still null,
    // so another start may succeed.
    if (m_controller)
        return;
    if (setup.feed.isEmpty()) {
        qCInfo(lcUpdates, "No update feed in this build");
        return;
    }
    QString why;
    if (!Updater::usable(setup, &why)) {
        qCCritical(lcUpdates, "Update feed unusable: %s", qUtf8Printable(why));
        return;
    }
    m_controller = new Updater(std::move(setup), this);
    // The callback is stored and handed out through installNow(), so a copy may outlive this
    // object; the QPointer then turns it into a no-op.
    QPointer<Updates> self(this);
    connect(m_controller, &Updater::staged, this, [this, self](const QString& version) {
        updateStaged(version, [self] {
            if (self)
                self->restartToUpdate();
        });
    });
    connect(m_controller, &Updater::aborted, this, &Updates::updateAborted);
    connect(m_controller, &Updater::available, this, &Updates::updateAvailable);
    // Checking daily is the default of a build that updates itself: a portable copy is
    // otherwise never heard of again. Installing stays the user's choice.
    QSettings settings(QStringLiteral("Velloq"), QStringLiteral("Velloq"));
    // The key is written once, so a user who later turns checks off is not overridden at the next
    // launch.
    if (!settings.value(QLatin1String(checksOfferedKey)).toBool()) {
        m_controller->setAutomaticallyChecksForUpdates(true);
        settings.setValue(QLatin1String(checksOfferedKey), true);
    }
    connect(m_controller, &Updater::checkStarted, this, &Updates::checkStarted);
    connect(m_controller, &Updater::checkEnded, this, &Updates::checkEnded);
    m_controller->start();
    emit changed();
}

bool Updates::installsAutomatically() const
{
    return m_controller && m_controller->automaticallyDownloadsUpdates();
}

void Updates::setInstallsAutomatically(bool on)
{
    // Observers re-read the setting when told, so they are told only once it is written.
    if (m_controller) {
        // Done for false as well: with downloads off, a scheduled check still reports newer
        // versions through available.
        m_controller->setAutomaticallyChecksForUpdates(true);
        m_controller->setAutomaticallyDownloadsUpdates(on);
    }
    emit changed();
}

void Updates::checkForUpdates()
{
    if (m_installNow)
        m_installNow();
    else if (m_controller)
        m_controller->checkForUpdates();
}

void Updates::updateStaged(const QString& version, std::function<void()> install)
{
    m_installNow = std::move(install);
    m_pendingVersion = version;
    emit changed();
}

void Updates::updateAvailable(const QString& version)
{
    // Daily checks that keep finding 1.2 announce it once per run; a later 1.3 is announced again.
    if (m_availableVersion == version)
        return;
    m_availableVersion = version;
    emit changed();
    emit available(version);
}

void Updates::updateAborted(const QString& reason)
{
    qCCritical(lcUpdates, "Update aborted: %s", qUtf8Printable(reason));
}

void Updates::restartToUpdate()
{
    QString why;
    if (!m_controller || !m_controller->install(&why)) {
        updateAborted(why);
        // Nothing is staged any more: the menu goes back to offering a check.
        m_installNow = nullptr;
        m_pendingVersion.reset();
        emit changed();
        return;
    }
    // Set before m_quit runs, because a replacement from setQuit() may end the app synchronously
    // and relaunchRequested() must already hold.
    m_relaunch = true;
    if (m_quit)
        m_quit();
}

void Updates::applicationWillTerminate()
{
    // isInstalled() stops a second installation when the quit came from restartToUpdate().
    if (!m_controller || !m_controller->stagedVersion() || m_controller->isInstalled())
        return;
    QString why;
    if (!m_controller->install(&why))
        updateAborted(why);
}

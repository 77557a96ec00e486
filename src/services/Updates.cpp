#include "services/Updates.h"

#include "core/Log.h"

Updates::Updates(QObject* parent) : QObject(parent) {}

Updates::~Updates() = default;

void Updates::start()
{
    // The updater itself joins here; until then no build carries a feed.
    qCInfo(lcUpdates, "No update feed in this build");
}

bool Updates::installsAutomatically() const
{
    return false;
}

void Updates::setInstallsAutomatically(bool)
{
    emit changed();
}

void Updates::checkForUpdates()
{
    if (m_installNow)
        m_installNow();
}

void Updates::updateStaged(const QString& version, std::function<void()> install)
{
    m_installNow = std::move(install);
    m_pendingVersion = version;
    emit changed();
}

void Updates::updateAborted(const QString& reason)
{
    qCCritical(lcUpdates, "Update aborted: %s", qUtf8Printable(reason));
}

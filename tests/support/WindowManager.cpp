#include "WindowManager.h"

#include <QDeadlineTimer>
#include <QThread>

WindowManager::~WindowManager()
{
    if (openbox && openbox->state() != QProcess::NotRunning) {
        openbox->terminate();
        if (!openbox->waitForFinished(5000))
            openbox->kill();
        openbox->waitForFinished(5000);
    }
}

bool WindowManager::isRunning()
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    if (!xprop.waitForFinished(5000))
        return false;
    return xprop.readAllStandardOutput().contains("window id");
}

bool WindowManager::start()
{
    if (isRunning())
        return true;
    openbox = std::make_unique<QProcess>();
    openbox->setStandardErrorFile(QProcess::nullDevice());
    openbox->setStandardOutputFile(QProcess::nullDevice());
    openbox->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!openbox->waitForStarted(5000))
        return false;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (isRunning())
            return true;
        if (openbox->state() == QProcess::NotRunning)
            return false;
        QThread::msleep(50);
    }
    return false;
}

/*
 * start() launches openbox only when isRunning() finds no window manager, then polls that same
 * check until one has announced itself. isRunning() keeps no state and asks the X server through
 * xprop. `openbox` stays null when a manager was already there, which is how the destructor knows
 * to leave it alone.
 */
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

namespace {

QByteArray xprop(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xprop"), arguments);
    // A missing tool, a timeout and an error status all give an empty result, which isRunning()
    // reads as no window manager.
    if (!process.waitForFinished(5000) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

} // namespace

bool WindowManager::isRunning()
{
    // A window manager that quit may leave the root's property behind: its window must
    // still exist and name itself.
    const QByteArray root = xprop({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    const qsizetype hash = root.indexOf("window id # ");
    if (hash < 0)
        return false;
    // The searched text is 12 characters long, so "window id # 0x40000a" leaves "0x40000a".
    const QString window = QString::fromLatin1(root.mid(hash + 12).trimmed());
    // The named window must carry the same property pointing at itself. If it no longer exists,
    // xprop fails and the answer is false.
    return xprop({QStringLiteral("-id"), window, QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
        .contains("window id # " + window.toLatin1());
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

/*
 * Waits in slices of 10 ms and processes events between them; one long wait would leave xdotool
 * blocked on a reply from this process.
 */
#include "Xdotool.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

bool xdotool(const QStringList& arguments, QString* output)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForStarted())
        return false;
    const QDeadlineTimer deadline(20000);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        process.waitForFinished(10);
    }
    // Filled even when the command failed. Trimming drops the final newline, so a window id can be
    // compared directly.
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

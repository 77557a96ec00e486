#include "StandInWindow.h"

#include "OwnedProcess.h"
#include "Xdotool.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

StandInWindow::StandInWindow(QString windowClass, QStringList options)
    : windowClass(std::move(windowClass)), options(std::move(options))
{}

StandInWindow::~StandInWindow()
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
}

bool StandInWindow::start()
{
    // Empties the selection before the child can read it, so a Ctrl+C before the next select()
    // copies nothing.
    select({});
    OwnedProcess::bind(process);
    // The child's errors appear in the test's own output and never mix with the lines parsed here.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(VELLOQ_STAND_IN_BIN),
                  QStringList{QStringLiteral("--class"), windowClass, QStringLiteral("--selection"),
                              folder.filePath(QStringLiteral("selection"))} +
                      options);
    if (!process.waitForStarted(10000))
        return false;
    const bool ownsClipboard = options.contains(QStringLiteral("--own-clipboard"));
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        for (const QString& line : lines()) {
            // The prefix with its space is 7 characters: "window 4194311" gives the id "4194311".
            if (line.startsWith(QStringLiteral("window ")))
                id = line.mid(7);
        }
        // The child prints its window line before it takes the clipboard, so with --own-clipboard
        // the id alone does not mean it is ready.
        if (!id.isEmpty() && (!ownsClipboard || lines().contains(QStringLiteral("clipboard ready"))))
            return true;
        if (process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(50);
    }
    return false;
}

void StandInWindow::select(const QStringList& paths)
{
    QFile file(folder.filePath(QStringLiteral("selection")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(paths.join(QLatin1Char('\n')).toUtf8());
}

bool StandInWindow::activate()
{
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // The result is ignored: the question that follows decides, and a request that had no
        // effect is repeated until the deadline.
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
        QString active;
        if (xdotool({QStringLiteral("getactivewindow")}, &active) && active == id)
            return true;
        QThread::msleep(50);
    }
    return false;
}

QStringList StandInWindow::lines()
{
    // Takes in what has already arrived without blocking, since the event loop may not have run
    // since the last call.
    if (process.state() == QProcess::Running)
        process.waitForReadyRead(0);
    output += process.readAllStandardOutput();
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool StandInWindow::waitForLine(const QString& line, int timeoutMs, int times)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Tested before the deadline, so even a timeout of 0 finds a line that is already there.
        if (lines().count(line) >= times)
            return true;
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        // Lets this process handle its own events meanwhile, such as requests for a clipboard it
        // owns.
        QCoreApplication::processEvents();
        process.waitForReadyRead(10);
    }
}

void StandInWindow::clearLines()
{
    // Collects output that has arrived but is still unread, so that it is discarded too.
    lines();
    output.clear();
}

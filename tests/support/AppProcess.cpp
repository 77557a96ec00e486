/*
 * Runs a program as a child process for a test, with its data and config folders inside a
 * temporary root, and gathers what it prints. Output moves from the pipes into two buffers only
 * through collect(), which the waits and the getters call. Each start empties both buffers, so a
 * test sees the text of the latest run only.
 */
#include "AppProcess.h"

#include "OwnedProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

#include <csignal>

AppProcess::AppProcess(const QString& program)
    : program(program), env(QProcessEnvironment::systemEnvironment()), proc(std::make_unique<QProcess>())
{
    OwnedProcess::bind(*proc);
    QDir(root.path()).mkpath(QStringLiteral("data"));
    QDir(root.path()).mkpath(QStringLiteral("config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
}

AppProcess::~AppProcess()
{
    // Five seconds for SIGTERM, then SIGKILL: the child should be gone before the members, and
    // with them its temporary folder, are destroyed.
    if (isRunning()) {
        terminate(5000);
        if (isRunning()) {
            proc->kill();
            proc->waitForFinished(5000);
        }
    }
}

QString AppProcess::dataHome() const
{
    return root.filePath(QStringLiteral("data"));
}

QString AppProcess::configHome() const
{
    return root.filePath(QStringLiteral("config"));
}

bool AppProcess::start(const QStringList& arguments, const QString& readyLine, int timeoutMs)
{
    err.clear();
    out.clear();
    proc->setProcessEnvironment(env);
    proc->start(program, arguments);
    if (!proc->waitForStarted(timeoutMs))
        return false;
    // The timeout applies to each phase in turn, so one call may take up to twice timeoutMs.
    return readyLine.isEmpty() || waitForLog(readyLine, timeoutMs);
}

int AppProcess::run(const QStringList& arguments, int timeoutMs)
{
    if (!start(arguments, QString(), timeoutMs) || !waitForExit(timeoutMs))
        return -1;
    return proc->exitStatus() == QProcess::NormalExit ? proc->exitCode() : -1;
}

void AppProcess::collect()
{
    // Without an event loop, only a wait moves what the pipes hold into the buffers.
    if (proc->state() == QProcess::Running)
        proc->waitForReadyRead(0);
    err += proc->readAllStandardError();
    out += proc->readAllStandardOutput();
}

bool AppProcess::waitForLog(const QString& text, int timeoutMs, int times)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        collect();
        // Counts in everything gathered since the start, so text printed before this call matches
        // too.
        if (QString::fromUtf8(err).count(text) >= times)
            return true;
        if (proc->state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        // Slices of at most 200 ms let processEvents() serve the test's own objects during a long
        // wait.
        proc->waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 200)));
        QCoreApplication::processEvents();
    }
}

bool AppProcess::waitForExit(int timeoutMs)
{
    const bool ended = proc->state() == QProcess::NotRunning || proc->waitForFinished(timeoutMs);
    // Output can still be read after the process has ended; this fetches the last of it.
    collect();
    return ended;
}

int AppProcess::terminate(int timeoutMs)
{
    // processId() is 0 once the process has ended, and kill() with 0 would signal the test's own
    // process group.
    if (proc->state() != QProcess::NotRunning)
        ::kill(pid_t(proc->processId()), SIGTERM);
    if (!waitForExit(timeoutMs))
        return -1;
    return proc->exitStatus() == QProcess::NormalExit ? proc->exitCode() : -1;
}

QString AppProcess::log()
{
    collect();
    return QString::fromUtf8(err);
}

QByteArray AppProcess::standardOutput()
{
    collect();
    return out;
}

qint64 AppProcess::pid() const
{
    return proc->processId();
}

bool AppProcess::isRunning() const
{
    return proc->state() != QProcess::NotRunning;
}

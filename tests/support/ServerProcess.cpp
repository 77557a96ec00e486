/*
 * Runs the server as a child process and reads its standard error to learn when it is ready and at
 * which address. start() makes a new QProcess each time but keeps the data folder, the text in
 * `err` and the address in `base`, so a restart meets the same files and port. stop() and kill()
 * drain standard error after their wait, so log() still covers a run that has ended.
 */
#include "ServerProcess.h"

#include "OwnedProcess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

ServerProcess::ServerProcess(const QString& program) : program(program) {}

ServerProcess::~ServerProcess()
{
    if (isRunning() && !stop(5000))
        proc->kill();
    if (proc)
        proc->waitForFinished(5000);
}

bool ServerProcess::isRunning() const
{
    return proc && proc->state() != QProcess::NotRunning;
}

qint64 ServerProcess::pid() const
{
    return isRunning() ? proc->processId() : 0;
}

QString ServerProcess::log()
{
    if (proc)
        err += proc->readAllStandardError();
    return QString::fromUtf8(err);
}

bool ServerProcess::start(const QStringList& arguments, int timeoutMs)
{
    if (program.isEmpty() || !data.isValid() || isRunning())
        return false;
    const QString listen = QStringLiteral("127.0.0.1:%1").arg(base.isValid() ? base.port() : 0);
    proc = std::make_unique<QProcess>();
    OwnedProcess::bind(*proc);
    proc->setProgram(program);
    proc->setProcessEnvironment(env);
    proc->setArguments(
        QStringList{QStringLiteral("--data"), data.path(), QStringLiteral("--listen"), listen} + arguments);
    proc->start();
    if (!proc->waitForStarted(timeoutMs))
        return false;
    static const QRegularExpression ready(QStringLiteral("^velloq-server listening on (http://\\S+)$"),
                                          QRegularExpression::MultilineOption);
    // `err` still holds the output of earlier runs. Searching from this offset keeps an old
    // "listening" line from passing for the new server's.
    const int from = err.size();
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        err += proc->readAllStandardError();
        auto match = ready.match(QString::fromUtf8(err.mid(from)));
        if (match.hasMatch()) {
            base = QUrl(match.captured(1));
            return true;
        }
        if (proc->state() == QProcess::NotRunning)
            return false;
        // This waits on the current read channel, standard output, while the ready line comes on
        // standard error. The 500 ms cap makes the loop look there regularly.
        proc->waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 500)));
    }
    return false;
}

bool ServerProcess::stop(int timeoutMs)
{
    if (!isRunning())
        return false;
    proc->terminate();
    bool finished = proc->waitForFinished(timeoutMs);
    err += proc->readAllStandardError();
    return finished && proc->exitStatus() == QProcess::NormalExit && proc->exitCode() == 0;
}

bool ServerProcess::restart(const QStringList& arguments)
{
    // The result is ignored so that a server already ended by kill() can be restarted. One that
    // outlives the wait makes start() return false.
    stop();
    return start(arguments);
}

bool ServerProcess::kill()
{
    if (!isRunning())
        return false;
    proc->kill();
    bool finished = proc->waitForFinished(20000);
    err += proc->readAllStandardError();
    return finished;
}

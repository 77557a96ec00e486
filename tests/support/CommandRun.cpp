/*
 * Runs the command in a child process and returns its exit code and output, while a local event
 * loop serves the caller's objects until the process finishes or 60 seconds pass.
 */
#include "CommandRun.h"

#include "OwnedProcess.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

CommandRun velloq(const QStringList& arguments, const QProcessEnvironment& environment,
                  const QByteArray& input)
{
    QProcess process;
    OwnedProcess::bind(process);
    process.setProcessEnvironment(environment);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    process.start(qEnvironmentVariable("VELLOQ_BIN"), arguments);
    process.write(input);
    // The child sees end of input only after the written bytes have gone through.
    process.closeWriteChannel();
    loop.exec();
    CommandRun run;
    if (process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit)
        run.code = process.exitCode();
    else
        process.kill();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

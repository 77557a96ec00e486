#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The real `velloq` binary (VELLOQ_BIN) in a private data and config folder, with its
// standard error collected. Stops the process, if still running, when destroyed.
class AppProcess
{
public:
    explicit AppProcess(const QString& program = qEnvironmentVariable("VELLOQ_BIN"));
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    // Environment of the next start: the caller's, with XDG_DATA_HOME and
    // XDG_CONFIG_HOME pointing into a temporary folder.
    QProcessEnvironment& environment() { return env; }
    QString dataHome() const;
    QString configHome() const;

    // Starts the app (no arguments: the tray app) and, with `readyLine`, waits until it
    // appears on standard error. False when the process fails to start or ends first.
    bool start(const QStringList& arguments = {}, const QString& readyLine = QStringLiteral("Velloq started"),
               int timeoutMs = 20000);
    // Runs to the end and gives the exit code (-1 when it crashed or timed out).
    int run(const QStringList& arguments, int timeoutMs = 20000);

    // Waits until standard error holds `text`, `times` times.
    bool waitForLog(const QString& text, int timeoutMs = 20000, int times = 1);
    bool waitForExit(int timeoutMs = 20000);
    // SIGTERM, then the exit code once it ends (-1 when it crashed or hangs).
    int terminate(int timeoutMs = 20000);

    QString log();
    QByteArray standardOutput();
    qint64 pid() const;
    bool isRunning() const;
    QProcess& process() { return *proc; }

private:
    void collect();

    QString program;
    QTemporaryDir root;
    QProcessEnvironment env;
    std::unique_ptr<QProcess> proc;
    QByteArray err;
    QByteArray out;
};

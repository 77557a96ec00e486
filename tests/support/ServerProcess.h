#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// The real velloq-server (VELLOQ_SERVER_BIN) on a free loopback port with a private
// data folder. The data folder outlives restarts; everything goes when this does.
class ServerProcess
{
public:
    explicit ServerProcess(const QString& program = qEnvironmentVariable("VELLOQ_SERVER_BIN"));
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The environment of the next start; the test's own by default.
    void setEnvironment(const QProcessEnvironment& environment) { env = environment; }
    // Starts the server and waits for its "listening" line. `arguments` come after
    // --data and --listen. The first start picks a free port; later starts reuse it.
    bool start(const QStringList& arguments = {}, int timeoutMs = 20000);
    // SIGTERM, then waits: true when it exited normally with status 0.
    bool stop(int timeoutMs = 20000);
    // SIGKILL: nothing gets a chance to be flushed.
    bool kill();
    bool restart(const QStringList& arguments = {});

    // http://127.0.0.1:PORT
    QUrl baseUrl() const { return base; }
    QString dataDir() const { return data.path(); }
    quint16 port() const { return static_cast<quint16>(base.port()); }
    QString log();
    bool isRunning() const;
    // The running server's process id (0 when none).
    qint64 pid() const;

private:
    QString program;
    QTemporaryDir data;
    std::unique_ptr<QProcess> proc;
    QByteArray err;
    QUrl base;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

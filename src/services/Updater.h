#pragma once

#include "core/UpdateManifest.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class CancelToken;

// The updater of a portable build. It reads the feed (https, or http on a loopback host),
// checks the Ed25519 signature of its manifest (version, size, SHA-256) before anything
// else, downloads only a version newer than the running one, stops reading at the signed
// size, and stages the artefact only once its size and SHA-256 match; anything else is
// deleted and reported as aborted. A staged
// update replaces the program file atomically when Velloq quits, or at once before a
// relaunch. Nothing unverified is ever written over the program or run. Main thread only.
class Updater : public QObject
{
    Q_OBJECT
public:
    struct Setup
    {
        QUrl feed;
        QByteArray publicKey; // Ed25519, 32 raw bytes
        QString program;      // the portable file that updates replace
        QString cache;        // folder for downloads and the staged update
        QString version;      // the running version
    };

    // This build's feed and key, this program file (the AppImage when run as one) and the
    // user's cache folder. The feed is empty in builds that do not update themselves.
    static Setup builtIn();
    // The file updates replace: `appImage` (APPIMAGE) only when it names the running
    // program, that is when it is the resolved `executable` itself or `executable` runs
    // from the AppImage's mount `appDir` (APPDIR); `fallback` otherwise, so a variable
    // inherited from another program never gets that program replaced.
    static QString programFile(const QString& appImage, const QString& appDir, const QString& executable,
                               const QString& fallback);
    // Whether `setup` can run: a feed on https (http only on loopback) and a 32-byte key.
    static bool usable(const Setup& setup, QString* why = nullptr);
    // https, or http on a loopback host.
    static bool isSafeUrl(const QUrl& url);

    static constexpr std::chrono::minutes firstCheck{1};
    static constexpr std::chrono::hours checkInterval{24};

    enum class Outcome
    {
        UpToDate,
        Available, // newer, but not downloaded: automatic downloads are off
        Staged,
        Failed,
    };
    struct Result
    {
        Outcome outcome = Outcome::UpToDate;
        QString version;
        QString error;
    };

    explicit Updater(Setup setup, QObject* parent = nullptr);
    ~Updater() override;

    // Kept in the user's settings. Scheduled checks run only while the first is on; a
    // scheduled check downloads only while the second is on.
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    bool automaticallyDownloadsUpdates() const;
    void setAutomaticallyDownloadsUpdates(bool on);

    // Clears what an earlier run left in the cache and starts the schedule.
    void start();
    // A check the user asked for: downloads a newer version whatever the setting;
    // checkStarted, then checkEnded. Ignored while a check runs.
    void checkForUpdates();
    // Reads the feed and, when it offers a newer version and `download` holds, downloads,
    // verifies and stages it. Never throws.
    QCoro::Task<Result> check(bool download);
    bool isChecking() const { return m_checking; }

    const std::optional<QString>& stagedVersion() const { return m_stagedVersion; }
    // Writes the staged update over the program file (checked once more first), keeping
    // its permissions; false with the reason, and the staged update is dropped.
    bool install(QString* why);
    bool isInstalled() const { return m_installed; }
    // Starts the program file as a new process.
    bool relaunch() const;

    const Setup& setup() const { return m_setup; }

signals:
    void checkStarted();
    void checkEnded(const Updater::Result& result);
    void staged(const QString& version);
    // A scheduled check found a newer version it did not download (automatic downloads off).
    void available(const QString& version);
    void aborted(const QString& reason);

private:
    struct Staged
    {
        QString path;
        UpdateManifest manifest;
    };

    QString folder() const;
    static QCoro::Task<Result> checkBody(QPointer<Updater> self, Setup setup, bool download,
                                         std::optional<QString> staged, std::shared_ptr<CancelToken> token);
    static QCoro::Task<> userCheck(QPointer<Updater> self);
    static QCoro::Task<> schedule(QPointer<Updater> self, std::shared_ptr<CancelToken> token);
    void stage(const QString& path, const UpdateManifest& feed);
    void abort(const QString& reason);

    Setup m_setup;
    std::optional<QString> m_stagedVersion;
    std::optional<Staged> m_staged;
    bool m_checking = false;
    bool m_installed = false;
    std::shared_ptr<CancelToken> m_stop;
};

Q_DECLARE_METATYPE(Updater::Result)

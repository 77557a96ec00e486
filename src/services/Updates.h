#pragma once

#include "services/Updater.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The thin adapter between the app and its updater. Builds without an update feed (every
// distribution package) have no updater: nothing then offers update checks, and the settings
// pane says the build does not update itself. Main thread only.
class Updates : public QObject
{
    Q_OBJECT
public:
    explicit Updates(QObject* parent = nullptr);
    ~Updates() override;

    // Once at launch: starts the updater when this build carries a feed.
    void start();
    // The same with another feed, key and program file.
    void start(Updater::Setup setup);

    // The updater, present only when this build updates itself.
    Updater* controller() const { return m_controller; }

    // Automatic downloads; false without an updater. Writing true also turns scheduled checks on.
    bool installsAutomatically() const;
    void setInstallsAutomatically(bool on);

    // The version staged for installation at quit, with the callback that installs it now and
    // relaunches.
    const std::optional<QString>& pendingVersion() const { return m_pendingVersion; }
    const std::function<void()>& installNow() const { return m_installNow; }
    // A newer version a scheduled check found and did not download; checkForUpdates gets it.
    const std::optional<QString>& availableVersion() const { return m_availableVersion; }

    // What the menu's update item and the settings pane's button do: install the staged update
    // now, else ask the updater for a user-initiated check, else nothing.
    void checkForUpdates();

    // The updater's callbacks.
    void updateStaged(const QString& version, std::function<void()> install);
    void updateAborted(const QString& reason);
    void updateAvailable(const QString& version);

    static constexpr char checksOfferedKey[] = "updateChecksOffered";

    // At quit: a staged update that was not installed yet replaces the program file now.
    void applicationWillTerminate();
    // Whether the app should start the new program once it has let go of everything.
    bool relaunchRequested() const { return m_relaunch; }
    // How "install now" ends the app; the default quits the event loop.
    void setQuit(std::function<void()> quit) { m_quit = std::move(quit); }

signals:
    // Any of the fields above changed.
    void changed();
    // A check the user asked for began and ended; its outcome is for the user to see.
    void checkStarted();
    void checkEnded(const Updater::Result& result);
    // A scheduled check found a newer version (once per version), for the user to hear of.
    void available(const QString& version);

private:
    void restartToUpdate();

    Updater* m_controller = nullptr;
    std::function<void()> m_installNow;
    std::optional<QString> m_pendingVersion;
    std::optional<QString> m_availableVersion;
    std::function<void()> m_quit;
    bool m_relaunch = false;
};

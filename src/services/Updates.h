#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class Updater;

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

    // The updater, present only when this build updates itself.
    Updater* controller() const { return m_controller; }

    // Automatic downloads; false without an updater. Writing true also turns scheduled checks on.
    bool installsAutomatically() const;
    void setInstallsAutomatically(bool on);

    // The version staged for installation at quit, with the callback that installs it now and
    // relaunches.
    const std::optional<QString>& pendingVersion() const { return m_pendingVersion; }
    const std::function<void()>& installNow() const { return m_installNow; }

    // What the menu's update item and the settings pane's button do: install the staged update
    // now, else ask the updater for a user-initiated check, else nothing.
    void checkForUpdates();

    // The updater's callbacks.
    void updateStaged(const QString& version, std::function<void()> install);
    void updateAborted(const QString& reason);

signals:
    // Any of the fields above changed.
    void changed();

private:
    Updater* m_controller = nullptr;
    std::function<void()> m_installNow;
    std::optional<QString> m_pendingVersion;
};

#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class SecondaryLabel;
class Updates;

// The General pane: how Shift+Ctrl+L is handled in the file manager, whether interrupted uploads
// resume by themselves, starting at login, the service this copy talks to, the version, and the
// updates of a build that updates itself. 480 wide, as tall as its content.
class PreferencesView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int paneWidth = 480;

    // `updates` must outlive the view.
    explicit PreferencesView(Updates& updates, QWidget* parent = nullptr);

    // The application's version, "?" when it has none.
    static QString version();

    // Where "Change Shortcut…" goes; false when no settings program could be opened.
    // The default opens the desktop's keyboard settings.
    void setShortcutSettingsOpener(std::function<bool()> open) { m_openShortcutSettings = std::move(open); }
    // Whether Shift+Ctrl+L can work in this session; the default asks the session.
    void setShortcutAvailable(bool available);

private:
    void changeShortcut();
    void setStartAtLogin(bool on);
    void refreshUpdates();

    Updates& m_updates;
    std::function<bool()> m_openShortcutSettings;
    QCheckBox* m_directShortcut;
    SecondaryLabel* m_shortcutUnavailable;
    QCheckBox* m_startAtLogin;
    QCheckBox* m_installsAutomatically;
    QPushButton* m_checkForUpdates;
    QWidget* m_checkRow;
    SecondaryLabel* m_noUpdates;
};

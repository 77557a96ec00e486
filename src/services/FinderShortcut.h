#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class Alerts;
class CancelToken;
class HotKey;
class Pasteboard;

// Shift+Ctrl+L while a file manager is the active window shares the one item selected
// there. The key is taken from the desktop only while a file manager is active and the
// setting "handlesFinderShortcutDirectly" allows it, so it stays free everywhere else.
// The selection is read by having the file manager copy it; the user's clipboard is put
// back before anything else happens. One read at a time. Main thread only.
class FinderShortcut : public QObject
{
    Q_OBJECT
public:
    // Receives the one selected item; whether it is a readable regular file is the
    // receiver's check.
    using Select = std::function<void(const QUrl& item)>;

    // How long the user may still hold keys after the shortcut, and how long the file
    // manager may take to copy, before Velloq goes on without them.
    static constexpr std::chrono::milliseconds keyReleaseWait{1000};
    static constexpr std::chrono::milliseconds copyWait{2000};

    // The collaborators must outlive the shortcut.
    FinderShortcut(HotKey& hotKey, Pasteboard& pasteboard, Alerts& alerts, Select select,
                   QObject* parent = nullptr);
    ~FinderShortcut() override;

    // Follows the active window, then refreshes. In a session that cannot have the
    // shortcut it logs why, once, and stays off.
    void start();
    // Whether the tray icon takes dropped files; the alerts offer it as the way out, or else
    // "Share File…" in the menu. True unless told.
    void setTakesDrops(bool takes) { m_takesDrops = takes; }
    // Ends a read in progress, releases the key and stops following; safe when start
    // never ran or failed.
    void stop();
    // Takes the key while a file manager is active and the setting allows it (read
    // afresh each time), releases it otherwise.
    void refresh();

    // `velloq share --selection`: reads the active file manager's selection now, as the
    // key does, whatever the setting. Answers with the alert the user was shown; empty
    // when the item went on, or when a read already running answers for itself.
    QCoro::Task<QString> shareSelection();

    bool readingSelection() const { return m_reading; }

private:
    void keyPressed();
    // The read with its alert; the text shown, empty when the item went on.
    static QCoro::Task<QString> run(QPointer<FinderShortcut> self);
    static QCoro::Task<QString> read(QPointer<FinderShortcut> self, std::shared_ptr<CancelToken> stopping);

    HotKey& m_hotKey;
    Pasteboard& m_pasteboard;
    Alerts& m_alerts;
    Select m_select;
    bool m_started = false;
    bool m_reading = false;
    bool m_takesDrops = true;
    std::shared_ptr<CancelToken> m_stopping;
};

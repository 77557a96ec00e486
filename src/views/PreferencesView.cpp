/*
 * Builds the settings pane once, in the constructor, and connects it to the stored settings, the
 * autostart entry and the updater. The check boxes write back through their toggled signal; a
 * value is put into a box before that signal is connected or while it is blocked, so showing a
 * setting does not store it again. The updates section holds two forms, and refreshUpdates() picks
 * one whenever the updater reports a change. Message boxes open without blocking and delete
 * themselves when closed.
 */
#include "views/PreferencesView.h"

#include "platform/KeyboardSettings.h"
#include "services/Autostart.h"
#include "services/Preferences.h"
#include "services/Updates.h"
#include "views/FormSection.h"
#include "views/SecondaryLabel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

// The updater is used for as long as the view lives, so it must outlive the view. The function
// that opens the desktop's shortcut settings is kept in a member, and changeShortcut() copes with
// an empty one.
PreferencesView::PreferencesView(Updates& updates, QWidget* parent)
    : QWidget(parent), m_updates(updates), m_openShortcutSettings(&KeyboardSettings::open)
{
    setFixedWidth(paneWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(18);

    auto* fileManager = new FormSection(QStringLiteral("File Manager"), {}, this);
    // The check box and its explanation share one row, so no dividing line comes between them and
    // a hidden explanation leaves no gap.
    auto* directRow = new QWidget(this);
    auto* directStack = new QVBoxLayout(directRow);
    directStack->setContentsMargins(0, 0, 0, 0);
    directStack->setSpacing(2);
    m_directShortcut =
        new QCheckBox(QStringLiteral("Handle Shift+Ctrl+L directly in the file manager"), directRow);
    m_directShortcut->setObjectName(QStringLiteral("directShortcut"));
    m_directShortcut->setChecked(Preferences::handlesFinderShortcutDirectly());
    // The shortcut re-reads the setting whenever the active window changes.
    connect(m_directShortcut, &QCheckBox::toggled, this,
            [](bool on) { Preferences::setHandlesFinderShortcutDirectly(on); });
    // Made in every session; setShortcutAvailable() decides at the end of the constructor whether
    // it shows.
    m_shortcutUnavailable = new SecondaryLabel(
        QStringLiteral("Shift+Ctrl+L cannot work in a Wayland session: Velloq cannot see which window is "
                       "active there. Use Copy Share Link in the file manager instead."),
        directRow);
    m_shortcutUnavailable->setObjectName(QStringLiteral("shortcutUnavailable"));
    m_shortcutUnavailable->setSmall();
    directStack->addWidget(m_directShortcut);
    directStack->addWidget(m_shortcutUnavailable);
    fileManager->addRow(directRow);

    auto* change = new QPushButton(QStringLiteral("Change Shortcut…"), this);
    change->setObjectName(QStringLiteral("changeShortcut"));
    connect(change, &QPushButton::clicked, this, &PreferencesView::changeShortcut);
    fileManager->addRow(
        QStringLiteral("Other shortcut"), change,
        QStringLiteral("Turn off direct handling, then bind the command velloq share --selection "
                       "to a key in your desktop’s keyboard shortcuts."));
    layout->addWidget(fileManager);

    // Off by default: nothing resumes by itself unless the user asks for it.
    auto* uploads = new FormSection(
        QStringLiteral("Uploads"),
        QStringLiteral("At start-up, and after the network or the server failed: first after 30 seconds, "
                       "then after longer waits, up to 15 minutes."),
        this);
    auto* resumes = new QCheckBox(QStringLiteral("Resume interrupted uploads automatically"), this);
    resumes->setObjectName(QStringLiteral("resumesInterruptedUploads"));
    resumes->setChecked(Preferences::resumesInterruptedUploads());
    connect(resumes, &QCheckBox::toggled, this,
            [](bool on) { Preferences::setResumesInterruptedUploads(on); });
    // addRow() moves the check box into its row, so the parent given when it was made is only the
    // first one.
    uploads->addRow(resumes);
    layout->addWidget(uploads);

    auto* startup = new FormSection(QStringLiteral("Startup"), {}, this);
    m_startAtLogin = new QCheckBox(QStringLiteral("Start Velloq at login"), this);
    m_startAtLogin->setObjectName(QStringLiteral("startAtLogin"));
    // Read from the autostart entry itself, not from Preferences. setStartAtLogin() reads it again
    // when a change fails.
    m_startAtLogin->setChecked(Autostart::isEnabled());
    connect(m_startAtLogin, &QCheckBox::toggled, this, &PreferencesView::setStartAtLogin);
    startup->addRow(m_startAtLogin);
    layout->addWidget(startup);

    // Which service this copy talks to, so a local test service is not taken for the real one.
    auto* service = new FormSection(QStringLiteral("Service"), {}, this);
    // Read once, when the pane is built; nothing here updates the label later.
    auto* origin = new QLabel(Preferences::server().toString(), this);
    origin->setObjectName(QStringLiteral("serviceOrigin"));
    origin->setTextInteractionFlags(Qt::TextSelectableByMouse);
    service->addRow(QStringLiteral("Address"), origin);
    layout->addWidget(service);

    auto* updatesSection = new FormSection(QStringLiteral("Updates"), {}, this);
    auto* versionLabel = new QLabel(version(), this);
    versionLabel->setObjectName(QStringLiteral("version"));
    versionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    updatesSection->addRow(QStringLiteral("Version"), versionLabel);
    // Both forms in one row: the section shows one or the other.
    auto* updater = new QWidget(this);
    auto* updaterStack = new QVBoxLayout(updater);
    updaterStack->setContentsMargins(0, 0, 0, 0);
    updaterStack->setSpacing(8);
    m_installsAutomatically = new QCheckBox(QStringLiteral("Install updates automatically"), updater);
    m_installsAutomatically->setObjectName(QStringLiteral("installsAutomatically"));
    // Connected while the box has no value yet. The first one comes from refreshUpdates(), which
    // blocks the signal for that reason.
    connect(m_installsAutomatically, &QCheckBox::toggled, this,
            [this](bool on) { m_updates.setInstallsAutomatically(on); });
    updaterStack->addWidget(m_installsAutomatically);
    // The button has a row widget of its own, with a stretch that pushes it to the right. Hiding
    // that widget takes the whole line away, spacing included.
    m_checkRow = new QWidget(updater);
    auto* checkLayout = new QHBoxLayout(m_checkRow);
    checkLayout->setContentsMargins(0, 0, 0, 0);
    checkLayout->addStretch();
    m_checkForUpdates = new QPushButton(QStringLiteral("Check for Updates…"), m_checkRow);
    m_checkForUpdates->setObjectName(QStringLiteral("checkForUpdates"));
    connect(m_checkForUpdates, &QPushButton::clicked, this, [this] { m_updates.checkForUpdates(); });
    checkLayout->addWidget(m_checkForUpdates);
    updaterStack->addWidget(m_checkRow);
    m_noUpdates = new SecondaryLabel(QStringLiteral("This build does not update itself."), updater);
    m_noUpdates->setObjectName(QStringLiteral("noUpdates"));
    updaterStack->addWidget(m_noUpdates);
    updatesSection->addRow(updater);
    layout->addWidget(updatesSection);
    // Takes up spare height, so the sections stay together at the top.
    layout->addStretch();

    connect(&m_updates, &Updates::changed, this, &PreferencesView::refreshUpdates);
    // These two calls come last because they need the widgets made above. They settle what was
    // left open: whether the shortcut can be used, which form of the updates section shows and
    // whether its box is ticked.
    setShortcutAvailable(KeyboardSettings::shortcutWorksInThisSession());
    refreshUpdates();
}

QString PreferencesView::version()
{
    const QString version = QCoreApplication::applicationVersion();
    // An application that has set no version shows a question mark instead of an empty row.
    return version.isEmpty() ? QStringLiteral("?") : version;
}

void PreferencesView::setShortcutAvailable(bool available)
{
    // Disabling greys the box but keeps its tick and emits no toggled signal, so the stored choice
    // stays as it was.
    m_directShortcut->setEnabled(available);
    m_shortcutUnavailable->setVisible(!available);
}

void PreferencesView::changeShortcut()
{
    // An empty function and one that answers false both lead to the written instructions below.
    if (m_openShortcutSettings && m_openShortcutSettings())
        return;
    // open() returns at once, so the box has to outlive this call: it is made on the heap and
    // deletes itself when closed.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Velloq"),
                                QStringLiteral("Open your desktop’s keyboard shortcut settings and bind the "
                                               "command velloq share --selection to a key."),
                                QMessageBox::Ok, window());
    box->setObjectName(QStringLiteral("shortcutHelp"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->open();
}

void PreferencesView::setStartAtLogin(bool on)
{
    QString why;
    // On success the box already shows the new state. Otherwise `why` supplies the reason for the
    // message below.
    if (Autostart::setEnabled(on, QCoreApplication::applicationFilePath(), &why))
        return;
    // The box shows what the desktop will do.
    const QSignalBlocker quiet(m_startAtLogin);
    // If switching on failed and the entry is still off, this takes the tick away again. Without
    // the blocker that would emit toggled and call this function once more, now to switch off.
    m_startAtLogin->setChecked(Autostart::isEnabled());
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Velloq"),
                                QStringLiteral("Cannot change %1: %2").arg(Autostart::path(), why),
                                QMessageBox::Ok, window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void PreferencesView::refreshUpdates()
{
    // A null controller stands for a build without an updater: the check box and the button then
    // give way to the one-line note.
    const bool updatesItself = m_updates.controller() != nullptr;
    m_installsAutomatically->setVisible(updatesItself);
    m_checkRow->setVisible(updatesItself);
    m_noUpdates->setVisible(!updatesItself);
    const QSignalBlocker quiet(m_installsAutomatically);
    // With the signal blocked, the updater's own value is not sent back to it through
    // setInstallsAutomatically().
    m_installsAutomatically->setChecked(m_updates.installsAutomatically());
}

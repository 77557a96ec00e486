#include "FinderShortcut.h"

#include "core/CancelToken.h"
#include "core/Cancelled.h"
#include "core/Log.h"
#include "platform/Alerts.h"
#include "platform/HotKey.h"
#include "platform/Pasteboard.h"
#include "services/Clock.h"
#include "services/Preferences.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <optional>

namespace {

using namespace std::chrono_literals;

constexpr auto pollInterval = 15ms;
constexpr auto keysUpSettle = 60ms;

QString selectOne()
{
    return QStringLiteral("Select one file in the file manager.");
}

QString couldNotRead(bool drops)
{
    return drops ? QStringLiteral(
                       "Could not read the file manager\u2019s selection. Select one file or drop it "
                       "on the Velloq icon.")
                 : QStringLiteral("Could not read the file manager\u2019s selection. Select one file, or "
                                  "choose Share File\u2026 in the Velloq menu.");
}

QString notInThisSession(bool drops)
{
    return drops ? QStringLiteral("Velloq cannot read the file manager\u2019s selection in this session. Use "
                                  "Copy Share Link in the file manager, or drop a file on the Velloq icon.")
                 : QStringLiteral(
                       "Velloq cannot read the file manager\u2019s selection in this session. Use "
                       "Copy Share Link in the file manager, or Share File\u2026 in the Velloq menu.");
}

} // namespace

FinderShortcut::FinderShortcut(HotKey& hotKey, Pasteboard& pasteboard, Alerts& alerts, Select select,
                               QObject* parent)
    : QObject(parent), m_hotKey(hotKey), m_pasteboard(pasteboard), m_alerts(alerts),
      m_select(std::move(select)), m_stopping(std::make_shared<CancelToken>())
{}

FinderShortcut::~FinderShortcut()
{
    stop();
}

void FinderShortcut::start()
{
    if (m_started)
        return;
    QString why;
    if (!m_hotKey.start(&why)) {
        qCCritical(lcFinderShortcut, "Could not install Finder shortcut handler: %s", qUtf8Printable(why));
        return;
    }
    m_started = true;
    if (m_stopping->isCancelled())
        m_stopping = std::make_shared<CancelToken>();
    connect(&m_hotKey, &HotKey::activeWindowChanged, this, &FinderShortcut::refresh);
    connect(&m_hotKey, &HotKey::pressed, this, &FinderShortcut::keyPressed);
    refresh();
}

void FinderShortcut::stop()
{
    m_stopping->cancel();
    // A read waiting on a timer ends on the next turn of the event loop, which may not
    // come again once the application is quitting.
    const QDeadlineTimer deadline(500);
    while (m_reading && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(1);
    }
    if (!m_started)
        return;
    disconnect(&m_hotKey, nullptr, this, nullptr);
    m_hotKey.stop();
    m_started = false;
}

void FinderShortcut::refresh()
{
    if (!m_started)
        return;
    if (!Preferences::handlesFinderShortcutDirectly() || !m_hotKey.isFileManagerActive()) {
        m_hotKey.release();
        return;
    }
    if (m_hotKey.isGrabbed())
        return;
    // Another application owning the combination is retried at the next window switch.
    if (const int status = m_hotKey.grab())
        qCCritical(lcFinderShortcut, "Could not register Finder shortcut: %d", status);
    else
        qCInfo(lcFinderShortcut, "Registered Shift+Ctrl+L while the file manager is active");
}

void FinderShortcut::keyPressed()
{
    // The window may have changed between the key and now.
    if (m_reading || !m_hotKey.isFileManagerActive())
        return;
    qCInfo(lcFinderShortcut, "Finder shortcut received");
    run(this);
}

QCoro::Task<QString> FinderShortcut::shareSelection()
{
    if (m_reading)
        co_return QString();
    qCInfo(lcFinderShortcut, "Finder selection requested");
    QPointer<FinderShortcut> self(this);
    QString shown;
    if (!m_started) {
        shown = notInThisSession(m_takesDrops);
    } else if (!m_hotKey.isFileManagerActive()) {
        // Ctrl+C means something else in other windows (a terminal would stop its program).
        shown = selectOne();
    } else {
        co_return co_await run(self);
    }
    m_alerts.show(shown);
    co_return shown;
}

QCoro::Task<QString> FinderShortcut::run(QPointer<FinderShortcut> self)
{
    self->m_reading = true;
    QString shown;
    try {
        shown = co_await read(self, self->m_stopping);
        if (self && !shown.isEmpty())
            self->m_alerts.show(shown);
    } catch (const Cancelled&) {
        // Stopped: nothing to tell.
    }
    if (self)
        self->m_reading = false;
    co_return shown;
}

QCoro::Task<QString> FinderShortcut::read(QPointer<FinderShortcut> self,
                                          std::shared_ptr<CancelToken> stopping)
{
    Clock& clock = Clock::system();
    // A key still held would reach the file manager with the synthetic Ctrl+C (Shift
    // turns it into another command) or keep the keyboard grabbed by whoever saw the
    // shortcut.
    // The keys must stay up a moment: a second press right after the first would mix
    // its Shift into the synthetic Ctrl+C.
    const qint64 releaseBy = clock.now() + keyReleaseWait.count();
    std::optional<qint64> upSince;
    while (clock.now() < releaseBy) {
        if (self->m_hotKey.keysHeld())
            upSince.reset();
        else if (!upSince)
            upSince = clock.now();
        if (upSince && clock.now() - *upSince >= keysUpSettle.count())
            break;
        co_await clock.sleep(pollInterval, stopping.get());
        if (!self)
            co_return QString();
    }

    // The user may have switched windows while we waited: Ctrl+C goes to the active window,
    // and in a terminal it would stop the running program.
    if (!self->m_hotKey.isFileManagerActive()) {
        qCInfo(lcFinderShortcut, "The file manager is no longer active; nothing copied");
        co_return selectOne();
    }

    Pasteboard& pasteboard = self->m_pasteboard;
    const QList<PasteboardItem> saved = pasteboard.items();
    const quint64 before = pasteboard.changeCount();
    if (!self->m_hotKey.sendCopy()) {
        qCCritical(lcFinderShortcut, "Could not read Finder selection: %s",
                   "keys cannot be synthesised here");
        co_return notInThisSession(self->m_takesDrops);
    }
    const qint64 answerBy = clock.now() + copyWait.count();
    while (pasteboard.changeCount() == before && clock.now() < answerBy) {
        co_await clock.sleep(pollInterval, stopping.get());
        if (!self)
            co_return QString();
    }
    // Nothing copied: the clipboard is still the user's own, untouched.
    if (pasteboard.changeCount() == before) {
        qCCritical(lcFinderShortcut, "Could not read Finder selection: %s",
                   "the file manager copied nothing");
        co_return couldNotRead(self->m_takesDrops);
    }

    const QList<QUrl> items = pasteboard.fileUrls();
    // The copied items must not linger where the user's content was.
    if (!pasteboard.writeItems(saved))
        qCCritical(lcFinderShortcut, "Could not restore the clipboard after reading the selection");
    if (items.size() != 1)
        co_return selectOne();
    self->m_select(items.first());
    co_return QString();
}

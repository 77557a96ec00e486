#include "TransferDetailsMenu.h"

#include "AliasField.h"
#include "DeleteLinkDialog.h"
#include "HoverThumbnail.h"
#include "MenuIcons.h"
#include "StatsHistogram.h"
#include "TransferPreview.h"
#include "WrappedText.h"
#include "core/ByteCount.h"
#include "core/Error.h"
#include "platform/Workspace.h"
#include "services/Preferences.h"
#include "services/ShareAPI.h"
#include "stores/Transfers.h"

#include <QActionGroup>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QWidgetAction>

#include <cmath>

namespace {

int graphemes(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString fileName(const QUrl& source)
{
    return QFileInfo(source.path()).fileName();
}

// The locale's long date without the weekday and with short month names: "Dec 15, 2026".
QString abbreviatedDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

// The lifetimes offered, each counted from when it is chosen.
struct ExpiryChoice
{
    const char* label;
    std::optional<std::chrono::seconds> after;
};
constexpr ExpiryChoice lifetimes[] = {
    {"Never", std::nullopt},
    {"1 day", std::chrono::days(1)},
    {"7 days", std::chrono::days(7)},
    {"30 days", std::chrono::days(30)},
};

// The numbers of complete downloads offered; none: any number.
struct DownloadLimitChoice
{
    const char* label;
    std::optional<qint64> count;
};
constexpr DownloadLimitChoice downloadLimits[] = {
    {"None", std::nullopt},
    {"1", 1},
    {"10", 10},
    {"100", 100},
};

// The number a choice stands for (seconds, downloads); nothing for Never or None.
std::optional<qint64> numberOf(const QAction* choice)
{
    const QVariant data = choice->data();
    return data.isValid() ? std::optional<qint64>(data.toLongLong()) : std::nullopt;
}

// The host part of a custom link, "host/" with the port where the link has one.
QString linkHost(const QUrl& url)
{
    QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty())
        return Preferences::server().host(QUrl::FullyEncoded);
    if (url.port() > 0)
        host += u':' + QString::number(url.port());
    return host;
}

} // namespace

TransferDetailsMenu::TransferDetailsMenu(const Transfer& transfer, Transfers& transfers, Workspace& workspace,
                                         Thumbnails& thumbnails, QWidget* parent)
    : QMenu(parent), m_transfer(transfer), m_transfers(&transfers), m_workspace(workspace)
{
    m_showInFolderItem = new QAction(QStringLiteral("Show in Folder"), this);
    m_dateItem = new QAction(this);
    m_viewsItem = new QAction(QStringLiteral("Views: Loading…"), this);
    m_downloadsItem = new QAction(QStringLiteral("Downloads: Loading…"), this);
    m_statusItem = new QAction(this);
    m_histogram = new StatsHistogram;
    m_pinItem = new QAction(this);
    m_retryItem = new QAction(QStringLiteral("Retry Upload"), this);
    m_cancelItem = new QAction(QStringLiteral("Cancel Upload"), this);
    m_deleteItem = new QAction(QStringLiteral("Delete Link…"), this);
    m_copyAliasItem = new QAction(QStringLiteral("Copy Custom Link"), this);
    m_progressTimer.setInterval(refreshInterval);
    connect(&m_progressTimer, &QTimer::timeout, this, &TransferDetailsMenu::refreshProgress);

    m_preview = new TransferPreview(transfer.source, workspace, thumbnails, this);
    QPointer<Transfers> store(&transfers);
    const QString id = transfer.id;
    m_aliasField = new AliasField(linkHost(transfer.url), id, transfer.alias,
                                  [store, id](QString name) { return saveAlias(store, id, name); });

    const QString name = fileName(transfer.source);
    setTitle(name);
    setToolTipsVisible(true);
    MenuIcons::plainDisabledText(this);
    connect(this, &QMenu::aboutToShow, this, &TransferDetailsMenu::menuWillOpen);
    connect(this, &QMenu::aboutToHide, this, &TransferDetailsMenu::menuDidClose);

    if (graphemes(name) > nameLimit) {
        addFullName(name);
        addSeparator();
    }
    connect(addAction(QStringLiteral("Copy Link")), &QAction::triggered, this,
            &TransferDetailsMenu::copyShareLink);
    addAction(m_copyAliasItem);
    connect(m_copyAliasItem, &QAction::triggered, this, &TransferDetailsMenu::copyAliasLink);
    addAction(m_showInFolderItem);
    connect(m_showInFolderItem, &QAction::triggered, this, &TransferDetailsMenu::showInFolder);
    addAction(m_pinItem);
    connect(m_pinItem, &QAction::triggered, this, &TransferDetailsMenu::togglePin);
    addAction(m_retryItem);
    connect(m_retryItem, &QAction::triggered, this, &TransferDetailsMenu::retry);
    addAction(m_cancelItem);
    connect(m_cancelItem, &QAction::triggered, this, &TransferDetailsMenu::cancelUpload);
    addAction(m_deleteItem);
    connect(m_deleteItem, &QAction::triggered, this, &TransferDetailsMenu::deleteLink);
    addSeparator();
    addView(m_aliasField);
    addExpiry();
    addSeparator();
    addAction(QStringLiteral("Size: ") + ByteCount::format(transfer.size))->setEnabled(false);
    m_dateItem->setText(dateTitle(transfer.createdAt, QStringLiteral("Link created")));
    for (QAction* info : {m_dateItem, m_viewsItem, m_downloadsItem, m_statusItem}) {
        info->setEnabled(false);
        addAction(info);
    }
    addView(m_histogram);
    addSeparator();
    addView(m_preview->thumbnail());

    refreshProgress();
}

TransferDetailsMenu::~TransferDetailsMenu() = default;

QAction* TransferDetailsMenu::addView(QWidget* view)
{
    auto* row = new QWidgetAction(this);
    row->setDefaultWidget(view);
    addAction(row);
    return row;
}

QAction* TransferDetailsMenu::addChoices(const QList<std::pair<QString, std::optional<qint64>>>& options,
                                         QList<QAction*>& items,
                                         const std::function<void(std::optional<qint64>)>& choose)
{
    auto* choices = new QMenu(this);
    MenuIcons::plainDisabledText(choices);
    choices->setToolTipsVisible(true);
    auto* group = new QActionGroup(choices);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    for (const auto& [label, number] : options) {
        QAction* item = choices->addAction(label);
        item->setCheckable(true);
        item->setActionGroup(group);
        if (number)
            item->setData(*number);
        connect(item, &QAction::triggered, this, [choose, number] { choose(number); });
        items.append(item);
    }
    addAction(choices->menuAction());
    return choices->menuAction();
}

void TransferDetailsMenu::addExpiry()
{
    QList<std::pair<QString, std::optional<qint64>>> options;
    for (const ExpiryChoice& choice : lifetimes)
        options.append({QString::fromLatin1(choice.label),
                        choice.after ? std::optional<qint64>(choice.after->count()) : std::nullopt});
    m_expiryItem = addChoices(options, m_expiryChoices, [this](std::optional<qint64> seconds) {
        chooseExpiry(seconds ? std::optional(std::chrono::seconds(*seconds)) : std::nullopt);
    });
    QList<std::pair<QString, std::optional<qint64>>> limits;
    for (const DownloadLimitChoice& choice : downloadLimits)
        limits.append({QString::fromLatin1(choice.label), choice.count});
    m_downloadLimitItem = addChoices(limits, m_downloadLimitChoices,
                                     [this](std::optional<qint64> count) { chooseDownloadLimit(count); });
}

void TransferDetailsMenu::addFullName(const QString& name)
{
    // The whole name, wrapped, in the menu's text colour for secondary text.
    // Names without spaces wrap inside the word rather than run past the edge.
    auto* container = new QWidget;
    auto* label = new WrappedText(name, container);
    label->setForegroundRole(QPalette::PlaceholderText);
    const int height = label->heightForWidth(260);
    label->setGeometry(14, 4, 260, height);
    container->setFixedSize(288, height + 8);
    container->setAccessibleName(name);
    addView(container);
}

Transfer TransferDetailsMenu::current() const
{
    if (m_transfers) {
        for (const Transfer& transfer : m_transfers->recent()) {
            if (transfer.id == m_transfer.id)
                return transfer;
        }
    }
    return m_transfer;
}

QString TransferDetailsMenu::dateTitle(const std::optional<QDateTime>& date, const QString& label)
{
    if (!date || !date->isValid())
        return label + QStringLiteral(": Unavailable");
    const QLocale locale;
    const QDateTime local = date->toLocalTime();
    return label + QStringLiteral(": ") + locale.toString(local, abbreviatedDateFormat(locale)) + u' ' +
           locale.toString(local.time(), QLocale::ShortFormat);
}

QString TransferDetailsMenu::statusTitle(const Transfer& transfer, bool active)
{
    if (transfer.status == QLatin1String("ready"))
        return QStringLiteral("Status: Ready");
    if (!transfer.error && active) {
        const double fraction = double(transfer.offset) / double(std::max<qint64>(transfer.size, 1));
        const QLocale locale;
        return QStringLiteral("Status: Uploading ") +
               locale.toString(qint64(std::nearbyint(fraction * 100))) + locale.percent();
    }
    // Where it stopped and why, in the progress row's whole per cents.
    const qint64 percent =
        transfer.size >= 1 ? qBound<qint64>(0, transfer.offset, transfer.size) * 100 / transfer.size : 0;
    QString title = QStringLiteral("Status: Interrupted at %1 %").arg(percent);
    if (transfer.error && !transfer.error->isEmpty())
        title += QStringLiteral(" — ") + *transfer.error;
    return title;
}

QString TransferDetailsMenu::expiryTitle(const Transfer& transfer, const QDateTime& now)
{
    if (!transfer.expiresAt)
        return QStringLiteral("Expires: Never");
    return dateTitle(transfer.expiresAt,
                     *transfer.expiresAt <= now ? QStringLiteral("Expired") : QStringLiteral("Expires"));
}

QString TransferDetailsMenu::downloadLimitTitle(const Transfer& transfer)
{
    return QStringLiteral("Download limit: ") +
           (transfer.maxDownloads ? QLocale().toString(*transfer.maxDownloads) : QStringLiteral("None"));
}

QString TransferDetailsMenu::downloadsTitle(const Share& share)
{
    const QLocale locale;
    QString title = QStringLiteral("Downloads: ") + locale.toString(share.stats->downloads);
    if (share.maxDownloads)
        title += QStringLiteral(" (%1 left)")
                     .arg(locale.toString(std::max<qint64>(0, *share.maxDownloads - share.stats->downloads)));
    return title;
}

void TransferDetailsMenu::refreshProgress()
{
    const Transfer transfer = current();
    const bool active = m_transfers && m_transfers->active().contains(transfer.id);
    const bool ready = transfer.status == QLatin1String("ready");
    m_pinItem->setText(transfer.isPinned() ? QStringLiteral("Unpin") : QStringLiteral("Pin"));
    m_retryItem->setVisible(!ready && !active);
    m_cancelItem->setVisible(!ready);
    // An unfinished upload is withdrawn by cancelling it.
    m_deleteItem->setVisible(ready);
    m_cancelItem->setText(active ? QStringLiteral("Cancel Upload")
                                 : QStringLiteral("Remove Interrupted Upload"));
    m_showInFolderItem->setVisible(transfer.source.isLocalFile() &&
                                   QFileInfo::exists(transfer.source.toLocalFile()));
    m_copyAliasItem->setVisible(transfer.aliasUrl.has_value());
    m_copyAliasItem->setToolTip(transfer.aliasUrl ? transfer.aliasUrl->toString() : QString());
    m_statusItem->setToolTip(transfer.error.value_or(QString()));
    m_statusItem->setText(statusTitle(transfer, active));

    // Only where the service said it lets links expire: an older one would refuse the request.
    m_expiryItem->setVisible(transfer.expiry.has_value());
    m_expiryItem->setText(expiryTitle(transfer, QDateTime::currentDateTimeUtc()));
    for (QAction* choice : std::as_const(m_expiryChoices)) {
        const std::optional<qint64> seconds = numberOf(choice);
        // Set elsewhere to a lifetime not offered here: the title says when, and nothing is checked.
        choice->setChecked(seconds ? transfer.expiresAt && transfer.expiresAfter == *seconds
                                   : !transfer.expiresAt);
        const bool allowed = !transfer.expiry || transfer.expiry->allows(seconds);
        choice->setEnabled(allowed);
        const qint64 cap = transfer.expiry ? transfer.expiry->maxSeconds.value_or(0) : 0;
        const qint64 days = (cap + 86399) / 86400;
        choice->setToolTip(
            allowed     ? QString()
            : days == 1 ? QStringLiteral("The server keeps shared files for at most 1 day.")
                        : QStringLiteral("The server keeps shared files for at most %1 days.").arg(days));
    }
    // The same requests take a number of downloads.
    m_downloadLimitItem->setVisible(transfer.expiry.has_value());
    m_downloadLimitItem->setText(downloadLimitTitle(transfer));
    for (QAction* choice : std::as_const(m_downloadLimitChoices))
        choice->setChecked(numberOf(choice) == transfer.maxDownloads);
}

void TransferDetailsMenu::menuWillOpen()
{
    refreshProgress();
    refreshStats();
    m_preview->loadThumbnail();
    m_progressTimer.start();
}

void TransferDetailsMenu::menuDidClose()
{
    m_progressTimer.stop();
    m_preview->hideEnlarged();
}

void TransferDetailsMenu::refreshStats()
{
    if (m_statsLoading)
        return;
    m_statsLoading = true;
    fetchStats(QPointer<TransferDetailsMenu>(this), m_transfer.server, m_transfer.id);
}

QCoro::Task<> TransferDetailsMenu::fetchStats(QPointer<TransferDetailsMenu> self, QUrl server, QString id)
{
    std::optional<Share> share;
    try {
        // The service the upload went to, whatever the current setting is.
        share = co_await ShareAPI(server).fetch(id);
    } catch (const Error&) {
        // Shown as unavailable counts.
    }
    if (!self)
        co_return;
    self->m_statsLoading = false;
    self->apply(share);
}

void TransferDetailsMenu::apply(const std::optional<Share>& share)
{
    if (share) {
        if (m_transfers) {
            m_transfers->syncAlias(m_transfer.id, *share);
            m_transfers->syncExpiry(m_transfer.id, *share);
        }
        m_aliasField->update(share->alias);
    }
    if (!share || !share->stats) {
        m_viewsItem->setText(QStringLiteral("Views: Unavailable"));
        m_downloadsItem->setText(QStringLiteral("Downloads: Unavailable"));
        m_histogram->update(std::nullopt, false);
    } else {
        const QLocale locale;
        m_viewsItem->setText(QStringLiteral("Views: ") + locale.toString(share->stats->views));
        m_downloadsItem->setText(downloadsTitle(*share));
        m_histogram->update(share->stats->hourly, true);
    }
    if (share && share->uploadedAt)
        m_dateItem->setText(dateTitle(share->uploadedAt, QStringLiteral("Uploaded")));
}

void TransferDetailsMenu::copyShareLink()
{
    if (m_transfers)
        m_transfers->copy(m_transfer.url);
}

void TransferDetailsMenu::copyAliasLink()
{
    const Transfer transfer = current();
    if (m_transfers && transfer.aliasUrl)
        m_transfers->copy(*transfer.aliasUrl);
}

void TransferDetailsMenu::togglePin()
{
    if (m_transfers)
        m_transfers->togglePin(m_transfer.id);
}

void TransferDetailsMenu::showInFolder()
{
    const Transfer transfer = current();
    if (transfer.source.isLocalFile() && QFileInfo::exists(transfer.source.toLocalFile()))
        m_workspace.reveal({transfer.source});
}

void TransferDetailsMenu::retry()
{
    if (m_transfers)
        m_transfers->retry(m_transfer.id);
}

void TransferDetailsMenu::cancelUpload()
{
    if (m_transfers)
        m_transfers->cancel(m_transfer.id);
    closeMenus();
}

void TransferDetailsMenu::chooseExpiry(std::optional<std::chrono::seconds> after)
{
    if (m_transfers)
        m_transfers->chooseExpiry(m_transfer.id, after);
}

void TransferDetailsMenu::chooseDownloadLimit(std::optional<qint64> maxDownloads)
{
    if (m_transfers)
        m_transfers->chooseDownloadLimit(m_transfer.id, maxDownloads);
}

void TransferDetailsMenu::closeMenus()
{
    // The whole menu closes, as after any other action.
    for (QWidget* menu = this; qobject_cast<QMenu*>(menu); menu = menu->parentWidget())
        menu->close();
}

void TransferDetailsMenu::deleteLink()
{
    closeMenus();
    if (m_deleteDialog) {
        m_deleteDialog->raise();
        m_deleteDialog->activateWindow();
        return;
    }
    const QPointer<Transfers> store = m_transfers;
    const QString id = m_transfer.id;
    // Its own window: the status menu may be rebuilt, and this menu with it, while it asks.
    m_deleteDialog =
        new DeleteLinkDialog(fileName(m_transfer.source), [store, id] { return removeShare(store, id); });
    m_deleteDialog->setAttribute(Qt::WA_DeleteOnClose);
    m_deleteDialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    m_deleteDialog->show();
    m_deleteDialog->raise();
    m_deleteDialog->activateWindow();
}

QCoro::Task<> TransferDetailsMenu::removeShare(QPointer<Transfers> transfers, QString id)
{
    if (!transfers)
        throw Error(QStringLiteral("Velloq is quitting."));
    co_await transfers->deleteShare(id);
}

QCoro::Task<> TransferDetailsMenu::saveAlias(QPointer<Transfers> transfers, QString id, QString name)
{
    if (!transfers)
        co_return;
    co_await transfers->alias(id, name);
}

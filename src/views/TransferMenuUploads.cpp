#include "views/TransferMenu.h"

#include "core/MenuName.h"
#include "core/Transfer.h"
#include "services/Clock.h"
#include "stores/Transfers.h"
#include "views/MenuIcons.h"
#include "views/UploadProgressView.h"

#include <QFileInfo>
#include <QMenu>
#include <QTimer>
#include <QWidgetAction>

// The upload rows: the running upload's progress row, the pinned and recent uploads, and
// each row's details submenu.

using MenuName::literal;

namespace {

QString fileName(const QUrl& url)
{
    return QFileInfo(url.path()).fileName();
}

// "Interrupted — <reason>", or "Interrupted" when the upload stopped with the app.
QString interruptedText(const Transfer& transfer)
{
    QString text = QStringLiteral("Interrupted");
    if (transfer.error && !transfer.error->isEmpty())
        text += QStringLiteral(" — ") + *transfer.error;
    return text;
}

} // namespace

void TransferMenu::makeUploadItems()
{
    m_progressAction->setDefaultWidget(m_progressView);
    QPointer<TransferMenu> self(this);
    m_progressView->onCancel = [self](const QString& id) {
        if (!self)
            return;
        self->m_transfers.cancel(id);
        self->m_menu->hide();
    };
    m_progressTimer->setInterval(progressInterval);
    connect(m_progressTimer, &QTimer::timeout, this, &TransferMenu::refreshProgress);

    m_progressSeparator = separator();
    m_pinnedHeader = header(QStringLiteral("Pinned"));
    m_pinnedSeparator = separator();
    m_recentHeader = header(QStringLiteral("Recent Uploads"));
    m_emptyHeader = header(QString());
    m_allUploads = new QAction(QStringLiteral("All Uploads…"), m_menu.get());
    connect(m_allUploads, &QAction::triggered, this, &TransferMenu::allUploadsRequested);
}

void TransferMenu::addHistory(QList<QAction*>& items)
{
    // Rows made by another factory (or none) are not kept.
    m_historyRows.begin(!m_factoryChanged);
    m_factoryChanged = false;
    const QList<Transfer>& recent = m_transfers.recent();
    bool anyPinned = false;
    for (const Transfer& transfer : recent) {
        if (!transfer.isPinned())
            continue;
        if (!anyPinned)
            items.append(m_pinnedHeader);
        anyPinned = true;
        items.append(historyItem(transfer));
    }
    if (anyPinned)
        items.append(m_pinnedSeparator);

    items.append(m_recentHeader);
    int shown = 0;
    bool more = false;
    for (const Transfer& transfer : recent) {
        if (transfer.isPinned())
            continue;
        if (shown == recentLimit) {
            more = true;
            break;
        }
        items.append(historyItem(transfer));
        ++shown;
    }
    if (shown == 0) {
        m_emptyHeader->setText(!recent.isEmpty() ? QStringLiteral("No unpinned uploads")
                               : m_takesDrops    ? QStringLiteral("Drop a file on the Velloq icon")
                                                 : QStringLiteral("Choose Share File… to share a file"));
        items.append(m_emptyHeader);
    }
    // The rest of the history, beyond what the menu has room for.
    if (more)
        items.append(m_allUploads);

    // What is left was not shown this time, or its record changed.
    m_historyRows.end();
}

QAction* TransferMenu::historyItem(const Transfer& transfer)
{
    const bool interrupted =
        transfer.status != QLatin1String("ready") && !m_transfers.active().contains(transfer.id);
    if (QAction* kept = m_historyRows.keep(transfer.id, [&](const HistoryRow& last) {
            return last.transfer == transfer && last.interrupted == interrupted;
        }))
        return kept;
    HistoryRow row;
    row.transfer = transfer;
    row.interrupted = interrupted;
    row.action = new QAction(literal(MenuName::shortName(fileName(transfer.source), MenuName::rowLimit)),
                             m_menu.get());
    if (interrupted) {
        // A row that looked finished would promise a link that does not work yet.
        row.action->setIcon(MenuIcons::warning());
        row.action->setToolTip(interruptedText(transfer));
    }
    if (m_detailsFactory && m_exportsMenu) {
        // The tray host reads the whole menu itself, without hovering.
        row.details = m_detailsFactory(transfer, m_menu.get());
        row.detailsMade = true;
        row.action->setMenu(row.details.data());
    } else if (m_detailsFactory) {
        // The real submenu is made when the row is first hovered, just before it opens.
        row.details = new QMenu(m_menu.get());
        row.action->setMenu(row.details.data());
        const QString id = transfer.id;
        QAction* item = row.action;
        connect(item, &QAction::hovered, this, [this, id, item] { makeDetails(id, item); });
    }
    return m_historyRows.add(transfer.id, std::move(row));
}

void TransferMenu::makeDetails(const QString& id, QAction* item)
{
    HistoryRow* row =
        m_historyRows.find(id, [item](const HistoryRow& shown) { return shown.action == item; });
    if (!row || row->detailsMade || !m_detailsFactory)
        return;
    row->detailsMade = true;
    QMenu* standIn = row->details;
    row->details = m_detailsFactory(row->transfer, m_menu.get());
    item->setMenu(row->details.data());
    // Deferred: the stand-in may be in the middle of handling an event of its own.
    if (standIn)
        standIn->deleteLater();
}

std::pair<const Transfer*, int> TransferMenu::newestUploading() const
{
    const Transfer* first = nullptr;
    int count = 0;
    for (const Transfer& transfer : m_transfers.recent()) {
        if (!m_transfers.active().contains(transfer.id))
            continue;
        if (!first)
            first = &transfer;
        ++count;
    }
    return {first, count};
}

void TransferMenu::recordProgress(const QString& id)
{
    if (!m_transfers.active().contains(id))
        return;
    for (const Transfer& transfer : m_transfers.recent()) {
        if (transfer.id == id) {
            m_rates[id].record(Clock::system().now(), transfer.offset);
            return;
        }
    }
}

void TransferMenu::refreshProgress()
{
    const auto [first, count] = newestUploading();
    const QList<QAction*> items = m_menu->actions();
    const bool shown = !items.isEmpty() && items.first() == m_progressAction;
    // The row leaves the menu rather than being hidden in it: a menu does not hide the
    // view of a hidden row, which then stays painted over the rows that move up.
    if (!first) {
        if (shown) {
            m_menu->removeAction(m_progressAction);
            m_menu->removeAction(m_progressSeparator);
        }
        return;
    }
    const auto rate = m_rates.constFind(first->id);
    const qint64 now = Clock::system().now();
    if (rate != m_rates.cend())
        m_progressView->show(*first, count - 1, rate->perSecond(now), rate->isStalled(now));
    else
        m_progressView->show(*first, count - 1);
    m_progressAction->setText(literal(m_progressView->summary()));
    if (!shown) {
        QAction* top = items.isEmpty() ? nullptr : items.first();
        m_menu->insertAction(top, m_progressAction);
        m_menu->insertAction(top, m_progressSeparator);
    }
}

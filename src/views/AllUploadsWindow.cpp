#include "views/AllUploadsWindow.h"

#include "core/Error.h"
#include "core/Transfer.h"
#include "platform/Pasteboard.h"
#include "platform/Workspace.h"
#include "services/ShareAPI.h"
#include "stores/Transfers.h"
#include "views/SecondaryLabel.h"
#include "views/StatsHistogram.h"
#include "views/TransfersModel.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

bool confirmWithDialog(QWidget* parent, const QStringList& names)
{
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("Velloq"));
    box.setIcon(QMessageBox::Warning);
    box.setText(names.size() == 1 ? QStringLiteral("Delete the link to “%1”?").arg(names.first())
                                  : QStringLiteral("Delete %1 links?").arg(names.size()));
    box.setInformativeText(QStringLiteral("Their pages and downloads stop working for everyone at once. "
                                          "This cannot be undone."));
    QPushButton* remove =
        box.addButton(names.size() == 1 ? QStringLiteral("Delete Link")
                                        : QStringLiteral("Delete %1 Links").arg(names.size()),
                      QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    return box.clickedButton() == remove;
}

} // namespace

AllUploadsWindow::AllUploadsWindow(Transfers& transfers, Pasteboard& pasteboard, Workspace& workspace,
                                   QWidget* parent)
    : QWidget(parent), m_transfers(transfers), m_pasteboard(pasteboard), m_workspace(workspace),
      m_model(new TransfersModel(transfers, this)), m_proxy(new QSortFilterProxyModel(this)),
      m_search(new QLineEdit(this)), m_table(new QTableView(this)), m_name(new QLabel),
      m_status(new SecondaryLabel), m_counts(new QLabel), m_feedback(new SecondaryLabel),
      m_histogram(new StatsHistogram), m_pinButton(nullptr), m_statsTimer(new QTimer(this))
{
    setWindowTitle(QStringLiteral("All Uploads"));
    // Wide enough for names beside seven columns, within the screen it opens on with room for
    // the window manager's frame.
    const QRect screen = this->screen()->availableGeometry();
    resize(std::min(1280, screen.width() - 48), std::min(600, screen.height() - 48));
    confirmDelete = [this](const QStringList& names) { return confirmWithDialog(this, names); };

    m_proxy->setSourceModel(m_model);
    m_proxy->setSortRole(TransfersModel::SortRole);
    m_proxy->setFilterKeyColumn(TransfersModel::Name);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setSortCaseSensitivity(Qt::CaseInsensitive);

    m_search->setPlaceholderText(QStringLiteral("Search by name"));
    m_search->setClearButtonEnabled(true);
    m_search->setAccessibleName(QStringLiteral("Search"));
    connect(m_search, &QLineEdit::textChanged, m_proxy, &QSortFilterProxyModel::setFilterFixedString);

    m_table->setModel(m_proxy);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->verticalHeader()->hide();
    // Fixed row heights: no row is measured, so 10,000 of them open at once.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 10);
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(TransfersModel::Name, QHeaderView::Stretch);
    const int digits = m_table->fontMetrics().horizontalAdvance(QStringLiteral("0000000"));
    header->resizeSection(TransfersModel::Uploaded,
                          m_table->fontMetrics().horizontalAdvance(QStringLiteral("12/31/26, 12:59 PM")) +
                              24);
    header->resizeSection(TransfersModel::Size, digits + 24);
    header->resizeSection(TransfersModel::Views, digits);
    header->resizeSection(TransfersModel::Downloads,
                          m_table->fontMetrics().horizontalAdvance(QStringLiteral("Downloads")) + 24);
    header->resizeSection(
        TransfersModel::Expires,
        m_table->fontMetrics().horizontalAdvance(QStringLiteral("12/31/26 or 100 downloads")) + 24);
    header->resizeSection(TransfersModel::Status,
                          m_table->fontMetrics().horizontalAdvance(QStringLiteral("Interrupted at 100 %")) +
                              24);
    // Newest first until a column is chosen.
    header->setSortIndicator(-1, Qt::DescendingOrder);
    m_table->setSortingEnabled(true);
    m_table->setContextMenuPolicy(Qt::ActionsContextMenu);

    // The selected upload's counts and chart.
    auto* side = new QWidget;
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(12, 0, 0, 0);
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    m_name->setWordWrap(true);
    m_name->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    m_counts->setTextFormat(Qt::PlainText);
    sideLayout->addWidget(m_name);
    sideLayout->addWidget(m_status);
    sideLayout->addWidget(m_counts);
    sideLayout->addWidget(m_histogram);
    sideLayout->addStretch(1);
    side->setFixedWidth(StatsHistogram::initialWidth + 24);

    auto* split = new QSplitter;
    split->addWidget(m_table);
    split->addWidget(side);
    split->setStretchFactor(0, 1);
    split->setCollapsible(0, false);

    auto* buttons = new QHBoxLayout;
    const auto button = [&](const QString& text, void (AllUploadsWindow::*slot)()) {
        auto* b = new QPushButton(text);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        return b;
    };
    QList<QPushButton*> selectionButtons{
        button(QStringLiteral("Copy Link"), &AllUploadsWindow::copyLinks),
        button(QStringLiteral("Open Link Page"), &AllUploadsWindow::openLinkPages),
        button(QStringLiteral("Show in Folder"), &AllUploadsWindow::showInFolder),
    };
    m_pinButton = button(QStringLiteral("Pin"), &AllUploadsWindow::togglePins);
    selectionButtons.append(m_pinButton);
    buttons->addStretch(1);
    buttons->addWidget(m_feedback);
    buttons->addStretch(1);
    selectionButtons.append(button(QStringLiteral("Delete Link…"), &AllUploadsWindow::deleteLinks));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_search);
    layout->addWidget(split, 1);
    layout->addLayout(buttons);

    // The same actions on the rows' context menu and keys.
    QAction* copy = addAction(QStringLiteral("Copy Link"), &AllUploadsWindow::copyLinks);
    copy->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    m_copyAliasAction = addAction(QStringLiteral("Copy Custom Link"), &AllUploadsWindow::copyCustomLinks);
    addAction(QStringLiteral("Open Link Page"), &AllUploadsWindow::openLinkPages);
    addAction(QStringLiteral("Show in Folder"), &AllUploadsWindow::showInFolder);
    m_pinAction = addAction(QStringLiteral("Pin"), &AllUploadsWindow::togglePins);
    m_retryAction = addAction(QStringLiteral("Retry Upload"), &AllUploadsWindow::retry);
    QAction* remove = addAction(QStringLiteral("Delete Link…"), &AllUploadsWindow::deleteLinks);
    remove->setShortcut(QKeySequence::Delete);
    auto* find = new QAction(this);
    find->setShortcut(QKeySequence::Find);
    connect(find, &QAction::triggered, this, [this] {
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    });
    QWidget::addAction(find);

    const auto enable = [this, selectionButtons] {
        const bool any = !selectedIds().isEmpty();
        for (QPushButton* b : selectionButtons)
            b->setEnabled(any);
    };
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, enable] {
        enable();
        selectionChanged();
    });
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] {
        if (!m_detailsId.isEmpty())
            showDetails(m_detailsId);
    });
    enable();
    showDetails({});

    m_statsTimer->setSingleShot(true);
    m_statsTimer->setInterval(150);
    connect(m_statsTimer, &QTimer::timeout, this, &AllUploadsWindow::requestVisibleStats);
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, m_statsTimer,
            qOverload<>(&QTimer::start));
    connect(m_proxy, &QAbstractItemModel::layoutChanged, m_statsTimer, qOverload<>(&QTimer::start));
    connect(m_proxy, &QAbstractItemModel::modelReset, m_statsTimer, qOverload<>(&QTimer::start));
    connect(m_proxy, &QAbstractItemModel::rowsInserted, m_statsTimer, qOverload<>(&QTimer::start));
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, m_statsTimer, qOverload<>(&QTimer::start));
}

AllUploadsWindow::~AllUploadsWindow() = default;

QAction* AllUploadsWindow::addAction(const QString& text, void (AllUploadsWindow::*slot)())
{
    auto* action = new QAction(text, m_table);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::triggered, this, slot);
    m_table->addAction(action);
    m_actions.append(action);
    return action;
}

void AllUploadsWindow::present()
{
    show();
    raise();
    activateWindow();
    m_table->setFocus();
    m_statsTimer->start();
}

QStringList AllUploadsWindow::selectedIds() const
{
    QStringList ids;
    QModelIndexList rows = m_table->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& row : rows)
        ids.append(row.data(TransfersModel::IdRole).toString());
    return ids;
}

QStringList AllUploadsWindow::shownNames() const
{
    QStringList names;
    for (int row = 0; row < m_proxy->rowCount(); ++row)
        names.append(m_proxy->index(row, TransfersModel::Name).data().toString());
    return names;
}

void AllUploadsWindow::selectionChanged()
{
    const QStringList ids = selectedIds();
    const QModelIndex current = m_table->currentIndex();
    QString id = current.isValid() && m_table->selectionModel()->isRowSelected(current.row())
                     ? current.data(TransfersModel::IdRole).toString()
                     : ids.value(0);
    showDetails(id);

    bool anyUnpinned = false;
    bool anyInterrupted = false;
    bool anyAlias = false;
    for (const QString& selected : ids) {
        const Transfer* record = m_model->transfer(m_model->rowOf(selected));
        if (!record)
            continue;
        anyUnpinned = anyUnpinned || !record->isPinned();
        anyInterrupted = anyInterrupted || (record->status != QLatin1String("ready") &&
                                            !m_transfers.active().contains(record->id));
        anyAlias = anyAlias || record->aliasUrl.has_value();
    }
    const QString pin = ids.isEmpty() || anyUnpinned ? QStringLiteral("Pin") : QStringLiteral("Unpin");
    m_pinAction->setText(pin);
    m_pinButton->setText(pin);
    m_retryAction->setVisible(anyInterrupted);
    m_copyAliasAction->setVisible(anyAlias);
}

void AllUploadsWindow::showDetails(const QString& id)
{
    m_detailsId = id;
    const Transfer* record = m_model->transfer(m_model->rowOf(id));
    if (!record) {
        m_name->setText(QStringLiteral("No upload selected"));
        m_status->clear();
        m_counts->clear();
        m_histogram->update(std::nullopt, false);
        return;
    }
    m_name->setText(TransfersModel::name(*record));
    QString status = TransfersModel::statusText(*record, m_transfers.active().contains(id));
    if (record->error && record->status != QLatin1String("ready"))
        status += QStringLiteral(" — ") + *record->error;
    m_status->setText(status + u'\n' + record->url.toString());
    if (!m_model->hasStatistics(id)) {
        m_counts->setText(QStringLiteral("Views: Loading…   Downloads: Loading…"));
        if (!m_asked.contains(id)) {
            m_queue.prepend(id);
            m_asked.insert(id);
            readNext();
        }
        return;
    }
    const std::optional<Share::Statistics> stats = m_model->statistics(id);
    if (!stats) {
        m_counts->setText(QStringLiteral("Views: Unavailable   Downloads: Unavailable"));
        m_histogram->update(std::nullopt, false);
        return;
    }
    const QLocale locale;
    m_counts->setText(QStringLiteral("Views: %1   Downloads: %2")
                          .arg(locale.toString(stats->views), locale.toString(stats->downloads)));
    m_histogram->update(stats->hourly, true);
}

void AllUploadsWindow::requestVisibleStats()
{
    if (!isVisible())
        return;
    const int first = m_table->rowAt(0);
    if (first < 0)
        return;
    int last = m_table->rowAt(m_table->viewport()->height() - 1);
    if (last < 0)
        last = m_proxy->rowCount() - 1;
    // Rows that scrolled away wait behind those on screen now.
    QStringList visible;
    for (int row = first; row <= last; ++row) {
        const QString id = m_proxy->index(row, 0).data(TransfersModel::IdRole).toString();
        if (!m_asked.contains(id) && !m_model->hasStatistics(id)) {
            m_asked.insert(id);
            visible.append(id);
        }
    }
    m_queue = visible + m_queue;
    readNext();
}

void AllUploadsWindow::readNext()
{
    while (m_reading < statsReads && !m_queue.isEmpty()) {
        const QString id = m_queue.takeFirst();
        const Transfer* record = m_model->transfer(m_model->rowOf(id));
        if (!record)
            continue;
        ++m_reading;
        readStats(this, record->server, id);
    }
}

QCoro::Task<> AllUploadsWindow::readStats(QPointer<AllUploadsWindow> self, QUrl server, QString id)
{
    std::optional<Share::Statistics> stats;
    try {
        const Share share = co_await ShareAPI(server).fetch(id);
        stats = share.stats;
    } catch (const Error&) {
        // Shown as unavailable.
    }
    if (!self)
        co_return;
    --self->m_reading;
    self->m_model->setStatistics(id, stats);
    if (id == self->m_detailsId)
        self->showDetails(id);
    self->readNext();
}

void AllUploadsWindow::copyLinks()
{
    QStringList links;
    QUrl only;
    for (const QString& id : selectedIds()) {
        if (const Transfer* record = m_model->transfer(m_model->rowOf(id))) {
            links.append(record->url.toString());
            only = record->url;
        }
    }
    if (links.size() == 1)
        m_transfers.copy(only);
    else if (!links.isEmpty())
        m_pasteboard.setString(links.join(u'\n'));
}

void AllUploadsWindow::copyCustomLinks()
{
    QStringList links;
    QUrl only;
    for (const QString& id : selectedIds()) {
        const Transfer* record = m_model->transfer(m_model->rowOf(id));
        if (record && record->aliasUrl) {
            links.append(record->aliasUrl->toString());
            only = *record->aliasUrl;
        }
    }
    if (links.size() == 1)
        m_transfers.copy(only);
    else if (!links.isEmpty())
        m_pasteboard.setString(links.join(u'\n'));
}

void AllUploadsWindow::openLinkPages()
{
    for (const QString& id : selectedIds()) {
        if (const Transfer* record = m_model->transfer(m_model->rowOf(id)))
            m_workspace.open(record->url);
    }
}

void AllUploadsWindow::showInFolder()
{
    QList<QUrl> files;
    for (const QString& id : selectedIds()) {
        const Transfer* record = m_model->transfer(m_model->rowOf(id));
        if (record && record->source.isLocalFile() && QFileInfo::exists(record->source.toLocalFile()))
            files.append(record->source);
    }
    if (files.isEmpty()) {
        m_feedback->setText(QStringLiteral("The files are no longer where they were."));
        return;
    }
    m_workspace.reveal(files);
}

void AllUploadsWindow::togglePins()
{
    const QStringList ids = selectedIds();
    bool anyUnpinned = false;
    for (const QString& id : ids) {
        const Transfer* record = m_model->transfer(m_model->rowOf(id));
        anyUnpinned = anyUnpinned || (record && !record->isPinned());
    }
    // Mixed rows are all pinned; all pinned are all unpinned.
    for (const QString& id : ids) {
        const Transfer* record = m_model->transfer(m_model->rowOf(id));
        if (record && record->isPinned() != anyUnpinned)
            m_transfers.togglePin(id);
    }
    selectionChanged();
}

void AllUploadsWindow::retry()
{
    for (const QString& id : selectedIds()) {
        const Transfer* record = m_model->transfer(m_model->rowOf(id));
        if (record && record->status != QLatin1String("ready"))
            m_transfers.retry(id);
    }
}

void AllUploadsWindow::deleteLinks()
{
    const QStringList ids = selectedIds();
    QStringList names;
    for (const QString& id : ids) {
        if (const Transfer* record = m_model->transfer(m_model->rowOf(id)))
            names.append(TransfersModel::name(*record));
    }
    if (ids.isEmpty() || !confirmDelete || !confirmDelete(names))
        return;
    m_feedback->setText(ids.size() == 1 ? QStringLiteral("Deleting…")
                                        : QStringLiteral("Deleting %1 links…").arg(ids.size()));
    removeAll(this, &m_transfers, ids, names);
}

QCoro::Task<> AllUploadsWindow::removeAll(QPointer<AllUploadsWindow> self, QPointer<Transfers> transfers,
                                          QStringList ids, QStringList names)
{
    QStringList failures;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (!transfers)
            co_return;
        try {
            co_await transfers->deleteShare(ids[i]);
        } catch (const Error& error) {
            failures.append(QStringLiteral("“%1”: %2").arg(names.value(i), error.description()));
        }
    }
    if (!self)
        co_return;
    self->m_feedback->setText(
        failures.isEmpty() ? QString() : QStringLiteral("Could not delete %1").arg(failures.join(u"; ")));
    emit self->deleted(failures);
}

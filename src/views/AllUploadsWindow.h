#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>

class Pasteboard;
class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QTimer;
class StatsHistogram;
class Transfers;
class TransfersModel;
class Workspace;

// "All Uploads": every upload of the history in a table that sorts by any column and filters
// by name as the user types, with the actions of an upload's submenu for one or several rows,
// and beside it the selected upload's counts and hourly chart. Return copies the links,
// Delete asks to delete them, Ctrl+F goes to the search field. Main thread only.
class AllUploadsWindow : public QWidget
{
    Q_OBJECT
public:
    // Statistics reads under way at once, for the rows on screen.
    static constexpr int statsReads = 4;

    // The collaborators must outlive the window.
    AllUploadsWindow(Transfers& transfers, Pasteboard& pasteboard, Workspace& workspace,
                     QWidget* parent = nullptr);
    ~AllUploadsWindow() override;

    // Shows the window in front.
    void present();

    QTableView* table() const { return m_table; }
    QLineEdit* searchField() const { return m_search; }
    QSortFilterProxyModel* proxy() const { return m_proxy; }
    TransfersModel* model() const { return m_model; }
    StatsHistogram* histogram() const { return m_histogram; }
    // The ids of the selected rows, in the table's order.
    QStringList selectedIds() const;
    // Names of the rows the table shows now, in its order.
    QStringList shownNames() const;

    // The actions, on the selected rows.
    void copyLinks();
    void copyCustomLinks();
    void openLinkPages();
    void showInFolder();
    void togglePins();
    void retry();
    // Asks once for all of them, then revokes each link.
    void deleteLinks();

    // Asked before deleting: true to go on. A dialog unless replaced (tests answer it).
    std::function<bool(const QStringList& names)> confirmDelete;

signals:
    // Every deletion of a deleteLinks call ended; `failures` holds one sentence per failure.
    void deleted(const QStringList& failures);

private:
    void selectionChanged();
    void showDetails(const QString& id);
    void requestVisibleStats();
    void readNext();
    static QCoro::Task<> readStats(QPointer<AllUploadsWindow> self, QUrl server, QString id);
    static QCoro::Task<> removeAll(QPointer<AllUploadsWindow> self, QPointer<Transfers> transfers,
                                   QStringList ids, QStringList names);
    QAction* addAction(const QString& text, void (AllUploadsWindow::*slot)());

    Transfers& m_transfers;
    Pasteboard& m_pasteboard;
    Workspace& m_workspace;
    TransfersModel* m_model;
    QSortFilterProxyModel* m_proxy;
    QLineEdit* m_search;
    QTableView* m_table;
    QLabel* m_name;
    QLabel* m_status;
    QLabel* m_counts;
    QLabel* m_feedback;
    StatsHistogram* m_histogram;
    QPushButton* m_pinButton;
    QList<QAction*> m_actions;
    QAction* m_pinAction = nullptr;
    QAction* m_retryAction = nullptr;
    QAction* m_copyAliasAction = nullptr;
    QTimer* m_statsTimer;
    QStringList m_queue;
    QSet<QString> m_asked;
    int m_reading = 0;
    QString m_detailsId;
};

#pragma once

#include <QAction>
#include <QHash>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>

#include <utility>

// The rows of one section of a menu rebuilt from records, each under its record's key. A
// build keeps the last build's row of a key while what it shows is the same, so that its
// action and submenu live on; a record whose key an earlier one of the same build has gets
// a row that is never kept. Rows left out of a build are deleted by deleteDropped(), once
// the menu no longer shows them; the submenus still shown go with this object. `Row` holds
// `QAction* action` (owned by the menu) and the submenu named at construction. Main thread
// only.
template <typename Row> class MenuRows
{
public:
    using Submenu = QPointer<QMenu> Row::*;

    explicit MenuRows(Submenu submenu) : m_submenu(submenu) {}
    ~MenuRows()
    {
        for (const Row& row : std::as_const(m_shown))
            delete (row.*m_submenu);
        for (const Row& row : std::as_const(m_spare))
            delete (row.*m_submenu);
    }
    MenuRows(const MenuRows&) = delete;
    MenuRows& operator=(const MenuRows&) = delete;

    // Starts a build; with `keepAny` false none of the last build's rows is kept.
    void begin(bool keepAny = true)
    {
        drop(m_spare);
        m_spare.clear();
        if (!keepAny) {
            drop(m_shown);
            m_shown.clear();
        }
        m_next.clear();
    }

    // The last build's row of `key`, moved into this build when `same(row)` holds for it:
    // its action. Null when it does not, or there is none to keep.
    template <typename Same> QAction* keep(const QString& key, Same same)
    {
        const auto kept = m_shown.find(key);
        if (kept == m_shown.end() || m_next.contains(key) || !same(std::as_const(*kept)))
            return nullptr;
        QAction* action = kept->action;
        m_next.insert(key, std::move(*kept));
        m_shown.erase(kept);
        return action;
    }

    // A new row of `key` in this build: its action.
    QAction* add(const QString& key, Row row)
    {
        QAction* action = row.action;
        if (m_next.contains(key))
            m_spare.append(std::move(row));
        else
            m_next.insert(key, std::move(row));
        return action;
    }

    // Whether this build has no row so far.
    bool isEmpty() const { return m_next.isEmpty() && m_spare.isEmpty(); }

    // Ends a build: the last build's rows it did not keep are dropped.
    void end()
    {
        drop(m_shown);
        m_shown = std::move(m_next);
        m_next.clear();
    }

    void deleteDropped()
    {
        qDeleteAll(std::exchange(m_droppedActions, {}));
        qDeleteAll(std::exchange(m_droppedMenus, {}));
    }

    // The row shown now under `key`, or among those never kept, for which `is(row)` holds;
    // null when there is none.
    template <typename Is> Row* find(const QString& key, Is is)
    {
        if (const auto found = m_shown.find(key); found != m_shown.end() && is(std::as_const(*found)))
            return &*found;
        for (Row& spare : m_spare) {
            if (is(std::as_const(spare)))
                return &spare;
        }
        return nullptr;
    }

private:
    template <typename Rows> void drop(const Rows& rows)
    {
        for (const Row& row : rows) {
            m_droppedActions.append(row.action);
            m_droppedMenus.append(row.*m_submenu);
        }
    }

    Submenu m_submenu;
    QHash<QString, Row> m_shown;
    QHash<QString, Row> m_next;
    // Rows of records that share a key with an earlier one.
    QList<Row> m_spare;
    QList<QAction*> m_droppedActions;
    QList<QPointer<QMenu>> m_droppedMenus;
};

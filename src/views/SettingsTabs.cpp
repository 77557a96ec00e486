/*
 * Builds a window whose tab buttons each show one pane out of a shared vertical layout. The
 * constructor creates the layout, button group and panes first, then registers the panes through
 * `addTab` and ends with `select`. A button's group id, its place in `m_buttons` and its pane's
 * place in `m_paneWidgets` are the same number, which `select` relies on. Clicks and direct calls
 * both go through `select`, which also refreshes the title.
 */
#include "views/SettingsTabs.h"

#include "views/AccountSettingsView.h"
#include "views/PreferencesView.h"

#include <QButtonGroup>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QIcon themedIcon(const QString& name, QStyle::StandardPixmap fallback, const QStyle* style)
{
    // Without a desktop Qt has no icon theme at all; Adwaita is the one nearly every Linux
    // system carries.
    static const bool themeSet = [] {
        // Runs once, on the first call, so the theme name is settled before the first `fromTheme`
        // lookup.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor"_L1)
            QIcon::setThemeName(u"Adwaita"_s);
        return true;
    }();
    Q_UNUSED(themeSet);
    QIcon icon = QIcon::fromTheme(name);
    return icon.isNull() ? style->standardIcon(fallback) : icon;
}

} // namespace

SettingsTabs::SettingsTabs(Updates& updates, Account& account, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint)
{
    setObjectName(u"settings"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window follows the shown pane's natural size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    m_toolbar = new QWidget(this);
    auto* tabs = new QHBoxLayout(m_toolbar);
    tabs->setContentsMargins(8, 6, 8, 6);
    tabs->setSpacing(4);
    // Two stretches, one for each side: `addTab` inserts before the last one, which keeps the
    // buttons centred.
    tabs->addStretch();
    tabs->addStretch();
    layout->addWidget(m_toolbar);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    layout->addWidget(line);
    m_panes = new QVBoxLayout;
    m_panes->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_panes);

    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    // `idClicked` comes from user clicks, not from `setChecked`, so `select` can check a button
    // without calling itself again.
    connect(m_group, &QButtonGroup::idClicked, this, &SettingsTabs::select);

    m_general = new PreferencesView(updates, this);
    m_users = new AccountSettingsView(account, this);
    // The order must match the `Tab` enum, because ids are handed out in order of registration:
    // General gets 0, Users 1.
    addTab(u"General"_s, u"preferences-system"_s, m_general);
    addTab(u"Users"_s, u"system-users"_s, m_users);
    select(General);
}

SettingsTabs::~SettingsTabs() = default;

void SettingsTabs::addTab(const QString& title, const QString& iconName, QWidget* pane)
{
    auto* tab = new QToolButton(m_toolbar);
    tab->setObjectName(title);
    tab->setText(title);
    tab->setAccessibleName(title);
    const QStyle::StandardPixmap fallback =
        m_buttons.isEmpty() ? QStyle::SP_FileDialogDetailedView : QStyle::SP_DirHomeIcon;
    tab->setIcon(themedIcon(iconName, fallback, style()));
    tab->setIconSize(QSize(32, 32));
    tab->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tab->setCheckable(true);
    tab->setAutoRaise(true);
    tab->setMinimumWidth(72);
    auto* tabs = static_cast<QHBoxLayout*>(m_toolbar->layout());
    // With only the stretches the count is 2, so the first tab goes in at 1; the next goes in at
    // 2, still before the trailing stretch.
    tabs->insertWidget(tabs->count() - 1, tab);
    // Must run before the append below: the size at this point is the index the button is about to
    // get.
    m_group->addButton(tab, static_cast<int>(m_buttons.size()));
    m_buttons.append(tab);
    m_paneWidgets.append(pane);
    m_panes->addWidget(pane);
    pane->setVisible(false);
}

void SettingsTabs::select(int tab)
{
    if (tab < 0 || tab >= m_buttons.size())
        return;
    // The group is exclusive, so this also unchecks the previous tab.
    m_buttons[tab]->setChecked(true);
    // Hide first, so the window never holds two panes' height at once.
    for (int i = 0; i < m_paneWidgets.size(); ++i) {
        if (i != tab)
            m_paneWidgets[i]->setVisible(false);
    }
    m_paneWidgets[tab]->setVisible(true);
    updateTitle();
}

int SettingsTabs::selected() const
{
    return m_group->checkedId();
}

void SettingsTabs::updateTitle()
{
    // The pane, and the app: window lists and task bars show the title alone.
    const QAbstractButton* tab = m_group->checkedButton();
    setWindowTitle(tab ? tab->text() + QStringLiteral(" — Velloq") : QStringLiteral("Velloq"));
}

void SettingsTabs::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateTitle();
}

void SettingsTabs::present()
{
    if (!m_placed) {
        m_placed = true;
        // Settles the size before it is used for centring; a later call leaves the window where
        // the user put it.
        adjustSize();
        const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        // `screenAt` gives null when the pointer's position lies on no screen.
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // Clears just the minimized flag, so other window states survive.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

#pragma once

#include <QList>
#include <QWidget>

class Account;
class AccountSettingsView;
class PreferencesView;
class QButtonGroup;
class QToolButton;
class QVBoxLayout;
class Updates;

// The settings window: a toolbar of tabs over one pane at a time, titled after the
// selected tab. Closable, not resizable; it takes the size of the shown pane. Closing
// only hides it, so it keeps its state for the next opening.
class SettingsTabs : public QWidget
{
    Q_OBJECT
public:
    enum Tab
    {
        General,
        Users
    };

    // `updates` and `account` must outlive the window.
    SettingsTabs(Updates& updates, Account& account, QWidget* parent = nullptr);
    ~SettingsTabs() override;

    void addTab(const QString& title, const QString& iconName, QWidget* pane);
    void select(int tab);
    int selected() const;
    // The window title is the selected tab's label.
    void updateTitle();

    // Shows the window, centred on its first showing, in front and active.
    void present();

    PreferencesView* general() const { return m_general; }
    AccountSettingsView* users() const { return m_users; }
    QToolButton* tabButton(int tab) const { return m_buttons.value(tab); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QButtonGroup* m_group;
    QWidget* m_toolbar;
    QVBoxLayout* m_panes;
    QList<QToolButton*> m_buttons;
    QList<QWidget*> m_paneWidgets;
    PreferencesView* m_general;
    AccountSettingsView* m_users;
    bool m_placed = false;
};

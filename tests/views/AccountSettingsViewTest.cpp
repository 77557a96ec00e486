// The Users pane driven like a person would, on the test session's X server, against a
// real development service: its code answers carry the code, so sign-in needs no mail.
#include "views/AccountSettingsView.h"
#include "core/APIError.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/MemoryPasteboard.h"
#include "services/AccountAPI.h"
#include "services/Updates.h"
#include "stores/Account.h"
#include "support/RecordingBanner.h"
#include "support/RecordingNotificationCenter.h"
#include "support/RecordingWorkspace.h"
#include "support/Screenshots.h"
#include "support/ServerProcess.h"
#include "support/TaskOutcome.h"
#include "support/Themes.h"
#include "views/AddContactDialog.h"
#include "views/ContactRowDelegate.h"
#include "views/ElidedLabel.h"
#include "views/SettingsTabs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

// Another person on the same service, acting through the protocol as their own app would.
struct Person
{
    QString email;
    QString token;

    AccountAPI client(const QUrl& server) const { return AccountAPI(server, token); }
};

std::optional<Person> signUp(const QUrl& server, const QString& email)
{
    const auto code = run(AccountAPI(server).codeRequest(email));
    if (!code.value || !code.value->code)
        return std::nullopt;
    const auto state = run(AccountAPI(server).signIn(email, *code.value->code));
    if (!state.value || !state.value->token)
        return std::nullopt;
    return Person{email, *state.value->token};
}

} // namespace

class AccountSettingsViewTest : public QObject
{
    Q_OBJECT

    ServerProcess m_server;
    QTemporaryDir m_folder;
    MemoryCredentialStore m_credentials;
    RecordingNotificationCenter m_notifications;
    RecordingBanner m_banner;
    RecordingWorkspace m_workspace;
    MemoryPasteboard m_pasteboard;
    std::unique_ptr<Account> m_account;
    std::unique_ptr<Updates> m_updates;
    std::unique_ptr<SettingsTabs> m_tabs;

    AccountSettingsView* pane() const { return m_tabs->users(); }
    template <typename T> T* child(const QString& name) const
    {
        T* found = m_tabs->findChild<T*>(name);
        if (!found)
            qWarning("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
        return found;
    }
    QListWidget* list() const { return child<QListWidget>(u"contacts"_s); }

    // Address to description, in the list's order.
    QStringList rows() const
    {
        QStringList shown;
        for (int i = 0; i < list()->count(); ++i)
            shown << list()->item(i)->text() + u": "_s +
                         list()->item(i)->data(ContactRowDelegate::DescriptionRole).toString();
        return shown;
    }

    void click(QAbstractButton* button) const
    {
        QVERIFY(button && button->isVisible() && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void clickRow(const QString& email) const
    {
        const QList<QListWidgetItem*> found = list()->findItems(email, Qt::MatchExactly);
        QVERIFY(!found.isEmpty());
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                          list()->visualItemRect(found.first()).center());
    }

    // Showing the pane again reloads the contacts, as a person reopening it would see.
    void reopenUsers() const
    {
        m_tabs->select(SettingsTabs::General);
        m_tabs->select(SettingsTabs::Users);
    }

    void shoot(const QString& name) const
    {
        QTest::qWait(150);
        // Rendered rather than grabbed from the screen: at twice the scale the window is taller
        // than the test session's screen.
        Screenshots::save(m_tabs->grab().toImage(), name + Themes::scaleSuffix());
        Themes::apply(Themes::dark());
        QTest::qWait(150);
        Screenshots::save(m_tabs->grab().toImage(), name + u"-dark"_s + Themes::scaleSuffix());
        Themes::apply(Themes::light());
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != "xcb"_L1)
            QSKIP("The pane is driven on an X server (run under scripts/test-env)");
        QVERIFY2(m_server.start({u"--dev"_s}), qPrintable(m_server.log()));
        qputenv("VELLOQ_SERVER", m_server.baseUrl().toString().toUtf8());
        Themes::apply(Themes::light());
        m_account = std::make_unique<Account>(m_folder.filePath(u"Velloq/Account.json"_s), m_credentials,
                                              m_notifications, m_banner, m_workspace);
        m_account->setPasteboard(&m_pasteboard);
        m_updates = std::make_unique<Updates>();
        m_tabs = std::make_unique<SettingsTabs>(*m_updates, *m_account);
        m_tabs->select(SettingsTabs::Users);
        m_tabs->present();
        QVERIFY(QTest::qWaitForWindowActive(m_tabs.get()));
    }

    void cleanupTestCase()
    {
        m_tabs.reset();
        m_account.reset();
    }

    void signInAddContactsAndSignOut()
    {
        auto* email = child<QLineEdit>(u"email"_s);
        auto* code = child<QLineEdit>(u"code"_s);
        QVERIFY(!code->isVisible());
        QVERIFY(!child<QPushButton>(u"signIn"_s)->isVisible());

        // A refused request leaves the pane as it was, with the service's reason.
        QTest::keyClicks(email, u"not an address"_s);
        click(child<QPushButton>(u"sendCode"_s));
        QTRY_VERIFY(!pane()->isBusy());
        QVERIFY(!pane()->codeSent());
        QVERIFY(!pane()->feedback().isEmpty());

        // The development service hands the code back and the field is filled with it.
        email->clear();
        QTest::keyClicks(email, u"  alice@example.com "_s);
        click(child<QPushButton>(u"sendCode"_s));
        QVERIFY(pane()->isBusy());
        QVERIFY(!pane()->isEnabled());
        QTRY_VERIFY(pane()->codeSent());
        QTRY_VERIFY(!pane()->isBusy());
        QCOMPARE(pane()->feedback(), u"Development server: the code is filled in."_s);
        QVERIFY(code->isVisible());
        QVERIFY(child<QPushButton>(u"sendNewCode"_s)->isVisible());
        QVERIFY(!child<QPushButton>(u"sendCode"_s)->isVisible());
        const QString sent = code->text();
        QCOMPARE(sent.size(), 6);
        // Filled in while the request ran: no sign-in of its own.
        QVERIFY(!m_account->email());
        shoot(u"settings-users-code"_s);

        // Typed again with a slip and a space, the sixth digit signs in by itself.
        code->clear();
        QTest::keyClicks(code, sent.left(3) + u" x"_s + sent.mid(3));
        QTRY_COMPARE(m_account->email(), std::optional(u"alice@example.com"_s));
        QTRY_VERIFY(!pane()->isBusy());
        auto* signedInAs = child<ElidedLabel>(u"signedInAs"_s);
        QVERIFY(signedInAs->isVisible());
        QCOMPARE(signedInAs->fullText(), u"alice@example.com"_s);
        QVERIFY(pane()->feedback().isEmpty());
        QVERIFY(!email->isVisible());
        QVERIFY(child<QWidget>(u"emptyContacts"_s)->isVisible());
        QVERIFY(!child<QToolButton>(u"removeContact"_s)->isEnabled());

        // Carol added Alice before Alice knew: she is offered back.
        const auto carol = signUp(m_server.baseUrl(), u"carol@example.com"_s);
        QVERIFY(carol);
        QVERIFY(run(carol->client(m_server.baseUrl()).contactAdd(u"alice@example.com"_s)).value);
        reopenUsers();
        QTRY_COMPARE(rows(),
                     QStringList{u"carol@example.com: Added you, add them back to exchange content"_s});
        QVERIFY(!child<QWidget>(u"emptyContacts"_s)->isVisible());
        // "Add Back" is on her row without selecting it, inside the row.
        auto* addBack = child<QPushButton>(u"addBack"_s);
        QVERIFY(addBack && addBack->isVisible());
        QCOMPARE(addBack->property("contact").toString(), u"carol@example.com"_s);
        const QRect carolRow = list()->visualItemRect(list()->item(0));
        QVERIFY(carolRow.contains(QRect(addBack->mapTo(list()->viewport(), QPoint()), addBack->size())));
        clickRow(u"carol@example.com"_s);
        QCOMPARE(pane()->selection(), std::optional(u"carol@example.com"_s));
        QVERIFY(child<QToolButton>(u"removeContact"_s)->isEnabled());
        click(child<QPushButton>(u"addBack"_s));
        QTRY_VERIFY(rows().value(0).startsWith(u"carol@example.com: Offline"_s));
        QTRY_VERIFY(!pane()->isBusy());
        // Still selected, and no longer incoming.
        QCOMPARE(pane()->selection(), std::optional(u"carol@example.com"_s));
        QVERIFY(!m_tabs->findChild<QPushButton*>(u"addBack"_s));

        // The sheet: blanks do not count, Escape closes it without a request.
        AddContactDialog* sheet = pane()->addContactDialog();
        click(child<QToolButton>(u"addContact"_s));
        QTRY_VERIFY(sheet->isVisible());
        QTest::keyClicks(sheet->field(), u"   "_s);
        QVERIFY(!sheet->addButton()->isEnabled());
        QTest::keyClick(sheet->field(), Qt::Key_Escape);
        QTRY_VERIFY(!sheet->isVisible());
        QVERIFY(!pane()->isBusy());

        // A refused addition shows the service's reason in the sheet, which stays open for the
        // address to be corrected; the success closes it.
        click(child<QToolButton>(u"addContact"_s));
        QTRY_VERIFY(sheet->isVisible());
        QVERIFY(sheet->field()->text().isEmpty());
        QTest::keyClicks(sheet->field(), u"bob at example"_s);
        click(sheet->addButton());
        QTRY_VERIFY(!pane()->isBusy());
        QVERIFY(sheet->isVisible());
        QVERIFY(!sheet->error().isEmpty());
        QVERIFY(child<QLabel>(u"addContactError"_s)->isVisible());
        QVERIFY(pane()->feedback().isEmpty());
        // Yourself is refused the same way.
        sheet->field()->clear();
        QTest::keyClicks(sheet->field(), u"alice@example.com"_s);
        QTest::keyClick(sheet->field(), Qt::Key_Return);
        QTRY_VERIFY(!pane()->isBusy());
        QVERIFY(sheet->isVisible());
        QTRY_VERIFY(!sheet->error().isEmpty());
        Screenshots::save(sheet->grab().toImage(), u"settings-add-contact-refused"_s + Themes::scaleSuffix());

        sheet->field()->clear();
        QTest::keyClicks(sheet->field(), u" bob@example.com "_s);
        QTest::keyClick(sheet->field(), Qt::Key_Return);
        QTRY_VERIFY(!pane()->isBusy());
        QTRY_VERIFY(!sheet->isVisible());
        QVERIFY(pane()->feedback().isEmpty());
        QTRY_COMPARE(list()->count(), 2);
        QVERIFY(!list()->findItems(u"bob@example.com"_s, Qt::MatchExactly).isEmpty());

        // Bob joins, adds Alice back and is online while his app polls.
        const auto bob = signUp(m_server.baseUrl(), u"bob@example.com"_s);
        QVERIFY(bob);
        QVERIFY(run(bob->client(m_server.baseUrl()).contactAdd(u"alice@example.com"_s)).value);
        QVERIFY(run(bob->client(m_server.baseUrl()).inbox(0)).value);
        reopenUsers();
        QTRY_VERIFY(rows().contains(u"bob@example.com: Online"_s));
        shoot(u"settings-users-contacts"_s);

        // Delete removes the selected contact and clears the selection; Bob still has Alice,
        // so he is offered back.
        clickRow(u"bob@example.com"_s);
        QCOMPARE(pane()->selection(), std::optional(u"bob@example.com"_s));
        // Backspace is a typing key, not a removal.
        QTest::keyClick(list(), Qt::Key_Backspace);
        QTest::qWait(100);
        QVERIFY(!pane()->isBusy());
        QCOMPARE(pane()->selection(), std::optional(u"bob@example.com"_s));
        QCOMPARE(list()->count(), 2);
        QTest::keyClick(list(), Qt::Key_Delete);
        QVERIFY(!pane()->selection());
        QVERIFY(!child<QToolButton>(u"removeContact"_s)->isEnabled());
        QTRY_VERIFY(!pane()->isBusy());
        QVERIFY2(pane()->feedback().isEmpty(), qPrintable(pane()->feedback()));
        QTRY_VERIFY(rows().contains(u"bob@example.com: Added you, add them back to exchange content"_s));

        // Signing out shows the sign-in form again, as it was left.
        click(child<QPushButton>(u"signOut"_s));
        QVERIFY(!m_account->email());
        QVERIFY(email->isVisible());
        QCOMPARE(email->text(), u"  alice@example.com "_s);
        QVERIFY(!signedInAs->isVisible());
    }
};

QTEST_MAIN(AccountSettingsViewTest)
#include "AccountSettingsViewTest.moc"

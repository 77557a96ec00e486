/*
 * Checks how an account signs in, restores itself, keeps its contacts and signs out, by comparing
 * its state in memory with the saved file, the credential store and the requests a local service
 * received. A typical test writes a file and a token, loads an account, queues answers and then
 * calls a coroutine through run(), which blocks until it ends and hands back its exception. The
 * queued answer has to be there before the call that uses it. One test works with the system
 * keyring; the others use a store in memory that can be told to fail.
 */
#include "stores/Account.h"
#include "core/APIError.h"
#include "core/JsonFile.h"
#include "platform/KeychainCredentialStore.h"
#include "platform/MemoryCredentialStore.h"
#include "support/FakeService.h"
#include "support/RecordingBanner.h"
#include "support/RecordingNotificationCenter.h"
#include "support/RecordingWorkspace.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <exception>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The references point at locals of run(), which does not return before `done` is set, so they
// stay valid across each suspension. The task is taken by value so that the coroutine's own frame
// keeps it alive while waiting.
QCoro::Task<> capture(QCoro::Task<> task, std::exception_ptr& error, bool& done, QEventLoop& loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // Storing the exception lets it leave the coroutine; run() hands it on as an ordinary
        // value.
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

// Runs the task to its end; its exception, if any.
std::exception_ptr run(QCoro::Task<> task)
{
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    // The coroutine starts at once and runs to its first suspension. The task returned here is
    // dropped, but the coroutine carries on and reports through the references.
    capture(std::move(task), error, done, loop);
    // If the task ended without suspending, quit() was called on a loop that was not running yet
    // and had no effect. Entering the loop then would block for ever.
    if (!done)
        loop.exec();
    return error;
}

// No error gives a null string, and an exception of another type gives "?", so a comparison with
// an expected text fails with something readable instead of an exception escaping the test.
QString describe(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.description();
    } catch (...) {
        return u"?"_s;
    }
}

// The mask drops the file type bits: a regular file with st_mode 0100600 yields 0600. The struct
// starts zeroed, so a path that cannot be examined yields 0, which matches none of the expected
// modes.
mode_t modeOf(const QString& path)
{
    struct stat info
    {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// What libsecret's own tool finds under the session entry, or nothing.
std::optional<QString> lookUp(const QString& key)
{
    // Asking a separate program shows what is really in the keyring, independent of the store's
    // own code. A tool that cannot be started also gives nothing, so the test first has it find
    // the token and later checks that it is gone.
    QProcess tool;
    tool.start(u"secret-tool"_s,
               {u"lookup"_s, u"server"_s, QString::fromLatin1(Account::tokenService), u"user"_s, key});
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// Values are inserted as they are; `contacts` must be a complete JSON array. The default "[]"
// stands for a service that knows no contacts.
QByteArray session(const char* email, const char* token, const char* contacts = "[]")
{
    return QByteArray(R"({"email":")") + email + R"(","token":")" + token + R"(","contacts":)" + contacts +
           "}";
}

// One contact is online, so the restart check can tell that the presence was dropped and not
// merely absent from the start.
const char kTwoContacts[] = R"([{"email":"b@example.com","status":"active","online":true},)"
                            R"({"email":"c@example.com","status":"waiting","online":false}])";

} // namespace

class AccountTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    FakeService m_service;
    // Used by signInSavesAndSurvivesRestart alone, which removes its entry again by signing out.
    KeychainCredentialStore m_keyring{std::chrono::seconds(20)};
    MemoryCredentialStore m_memory;
    RecordingNotificationCenter m_notifications;
    RecordingBanner m_banner;
    RecordingWorkspace m_workspace;

    QString archive() const { return m_folder.filePath(u"Velloq/Account.json"_s); }
    QString history() const { return m_folder.filePath(u"Velloq/Exchanges.json"_s); }
    // The key includes the server's origin, so the same address on another server has its own
    // entry.
    QString key(const QString& email = u"me@example.com"_s) const
    {
        return Account::tokenKey(m_service.origin(), email);
    }

    std::unique_ptr<Account> load(CredentialStore& credentials)
    {
        // Several accounts can be loaded in turn from the same folder, which is how the tests
        // imitate a restart. As loading may finish inside the constructor, the signal is awaited
        // only when it is still to come.
        auto account =
            std::make_unique<Account>(archive(), credentials, m_notifications, m_banner, m_workspace);
        if (!account->isLoaded())
            QSignalSpy(account.get(), &Account::loaded).wait(30000);
        return account;
    }
    std::unique_ptr<Account> load() { return load(m_memory); }

    // The bytes are written unchecked, so broken files can be saved too. An empty token leaves the
    // store without an entry.
    void saveSignIn(const QByteArray& json, const QString& token)
    {
        JsonFile::write(archive(), json);
        if (!token.isEmpty())
            m_memory.entries.insert({QString::fromLatin1(Account::tokenService), key()}, token);
    }
    // This is the file of a signed-in account without contacts. Where the account has rewritten
    // the file, tests compare parsed objects, so the order of the members does not matter.
    QByteArray savedHere() const
    {
        return "{\"email\":\"me@example.com\",\"server\":\"" + m_service.origin().toString().toUtf8() + "\"}";
    }

private slots:
    void initTestCase()
    {
        // Before anything reads the service origin.
        qputenv("VELLOQ_SERVER", m_service.origin().toString().toUtf8());
        QVERIFY(m_folder.isValid());
    }

    void init()
    {
        // Each test starts signed out: no file, no history, no token and a store that works. The
        // service's request log is kept, hence the `before` counts.
        QFile::remove(archive());
        QFile::remove(history());
        m_memory.entries.clear();
        m_memory.failure.reset();
        m_notifications.asked = 0;
    }

    void signInSavesAndSurvivesRestart()
    {
        auto account = load(m_keyring);
        QVERIFY(!account->saved());
        QSignalSpy emailChanged(account.get(), &Account::emailChanged);
        QSignalSpy contactsChanged(account.get(), &Account::contactsChanged);
        m_service.enqueue(
            FakeService::Response::json(200, session("me@example.com", "secret-1", kTwoContacts)));

        const qsizetype before = m_service.requests().size();
        // A null exception pointer means success, hence the negation wherever a call is expected
        // to work.
        QVERIFY(!run(account->signIn(u"Me@Example.COM"_s, u"123456"_s)));
        const FakeService::Request request = m_service.requests().at(before);
        QCOMPARE(request.target, QByteArray("/api/v1/account/session"));
        QCOMPARE(QJsonDocument::fromJson(request.body).object().value(u"email"_s).toString(),
                 u"Me@Example.COM"_s);

        // The service's spelling of the address wins.
        QCOMPARE(account->email(), std::optional(u"me@example.com"_s));
        QCOMPARE(account->contacts().size(), 2);
        QCOMPARE(emailChanged.size(), 1);
        QCOMPARE(contactsChanged.size(), 1);
        QCOMPARE(m_notifications.asked, 1);

        // The file has no token, is private, and the keyring holds the token; it keeps the
        // contact list for the next launch.
        QJsonObject saved = QJsonDocument::fromJson(JsonFile::read(archive())).object();
        // take() removes the contact list from the object, so the rest can be compared exactly
        // with a plain sign-in. A token left in the file would make that comparison fail.
        QCOMPARE(saved.take(u"contacts"_s).toArray().size(), 2);
        QCOMPARE(saved, QJsonDocument::fromJson(savedHere()).object());
        // Read and write for the owner only, and likewise a folder nobody else can enter.
        QCOMPARE(modeOf(archive()), mode_t(0600));
        QCOMPARE(modeOf(QFileInfo(archive()).absolutePath()), mode_t(0700));
        QCOMPARE(lookUp(key()), std::optional(u"secret-1"_s));

        // A new launch reads the complete sign-in and lists the saved contacts at once, none
        // online until the service says so.
        const QList<Contact> listed = account->contacts();
        // The first account is destroyed before the second reads the same file. The list was
        // copied beforehand, as it is needed for the comparison.
        account.reset();
        account = load(m_keyring);
        QVERIFY(account->saved());
        QCOMPARE(account->saved()->token, u"secret-1"_s);
        QCOMPARE(account->email(), std::optional(u"me@example.com"_s));
        QCOMPARE(account->contacts().size(), listed.size());
        for (qsizetype i = 0; i < listed.size(); ++i) {
            QCOMPARE(account->contacts()[i].email, listed[i].email);
            QCOMPARE(account->contacts()[i].status, listed[i].status);
            QVERIFY(!account->contacts()[i].online);
        }

        // Sign-out removes both files and the keyring entry, even with the service gone.
        account->record(Exchange{QUuid::createUuid(),
                                 u"me@example.com"_s,
                                 u"b@example.com"_s,
                                 true,
                                 QDateTime::currentDateTimeUtc(),
                                 u"pasteboard"_s,
                                 u"some text"_s,
                                 u"hi"_s,
                                 {},
                                 {},
                                 {}});
        // The file has to exist now, or its absence after the sign-out would prove nothing.
        QVERIFY(QFile::exists(history()));
        // Qt sends an idempotent request once more when the connection drops.
        m_service.enqueue(FakeService::Response::drop());
        m_service.enqueue(FakeService::Response::drop());
        // The call runs up to its first suspension right here. The checks before run() show that
        // memory and both files are cleared by then, without waiting for the service.
        QCoro::Task<> signingOut = account->signOut();
        QVERIFY(!account->saved());
        QVERIFY(!account->email());
        QVERIFY(account->exchanges().isEmpty());
        QVERIFY(!QFile::exists(archive()));
        QVERIFY(!QFile::exists(history()));
        // Both connections were dropped, yet no exception arrives: a sign-out does not depend on
        // reaching the service.
        QVERIFY(!run(std::move(signingOut)));
        QCOMPARE(m_service.requests().last().method, QByteArray("DELETE"));
        QCOMPARE(m_service.requests().last().target, QByteArray("/api/v1/account/session"));
        QCOMPARE(lookUp(key()), std::nullopt);
    }

    void signInWithoutTokenChangesNothing_data()
    {
        // A missing token, a null one and an empty one are three forms of the same answer and must
        // end the same way.
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("no token") << QByteArray("{\"email\":\"me@example.com\",\"contacts\":[]}");
        QTest::newRow("null token") << QByteArray(
            "{\"email\":\"me@example.com\",\"token\":null,\"contacts\":[]}");
        QTest::newRow("empty token") << session("me@example.com", "");
    }

    void signInWithoutTokenChangesNothing()
    {
        QFETCH(QByteArray, answer);
        auto account = load();
        m_service.enqueue(FakeService::Response::json(200, answer));
        const std::exception_ptr error = run(account->signIn(u"me@example.com"_s, u"123456"_s));
        // The service answered 200, so this message comes from the account itself. The checks
        // below show that it refused before changing memory, file or store.
        QCOMPARE(describe(error), u"The server did not return a session."_s);
        QVERIFY(!account->saved());
        QVERIFY(!account->email());
        QVERIFY(!QFile::exists(archive()));
        QVERIFY(m_memory.entries.isEmpty());
    }

    void signInServiceErrorReachesCaller()
    {
        auto account = load();
        m_service.enqueue(FakeService::Response::json(401, "{\"error\":\"That code is not valid.\"}"));
        const std::exception_ptr error = run(account->signIn(u"me@example.com"_s, u"000000"_s));
        // The "error" member of the service's answer becomes the description the caller sees.
        QCOMPARE(describe(error), u"That code is not valid."_s);
        QVERIFY(!account->saved());
    }

    void signInWithoutKeyringStaysSignedInForThisRun()
    {
        m_memory.failure = u"The keyring is locked."_s;
        auto account = load();
        m_service.enqueue(FakeService::Response::json(200, session("me@example.com", "t")));
        // This has to come before the call that logs. It is also a check: Qt Test fails the test
        // if the message does not appear.
        QTest::ignoreMessage(QtCriticalMsg, "Account unavailable: The keyring is locked.");
        QVERIFY(!run(account->signIn(u"me@example.com"_s, u"123456"_s)));
        QCOMPARE(account->email(), std::optional(u"me@example.com"_s));
        // Without a stored token a file would only lie about being signed in.
        QVERIFY(!QFile::exists(archive()));
    }

    void loadingTheSavedSignIn_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("storedToken");
        QTest::addColumn<bool>("signedIn");
        const QByteArray here = savedHere();
        // Only this row has all three pieces: address, server and a stored token. Each other row
        // lacks one or cannot be parsed, and loading then ends signed out without an error.
        QTest::newRow("complete") << here << u"t"_s << true;
        QTest::newRow("no token stored") << here << QString() << false;
        QTest::newRow("not json") << QByteArray("{\"email\":") << u"t"_s << false;
        QTest::newRow("no server") << QByteArray("{\"email\":\"me@example.com\"}") << u"t"_s << false;
        QTest::newRow("server not text")
            << QByteArray("{\"email\":\"me@example.com\",\"server\":1}") << u"t"_s << false;
    }

    void loadingTheSavedSignIn()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, storedToken);
        QFETCH(bool, signedIn);
        saveSignIn(file, storedToken);
        auto account = load();
        QCOMPARE(bool(account->saved()), signedIn);
        QCOMPARE(bool(account->email()), signedIn);
        // An incomplete sign-in is left alone on disk.
        QCOMPARE(JsonFile::read(archive()), file);
        // Loading by itself leaves the counter at 0; start() asks about notifications, and only
        // with a sign-in.
        account->start();
        QCOMPARE(m_notifications.asked, signedIn ? 1 : 0);
    }

    void tokenInFileMovesToKeyring()
    {
        JsonFile::write(archive(), "{\"email\":\"me@example.com\",\"token\":\"old\",\"server\":\"" +
                                       m_service.origin().toString().toUtf8() + "\"}");
        auto account = load();
        QVERIFY(account->saved());
        QCOMPARE(account->saved()->token, u"old"_s);
        // Loading alone makes the move: the token is now in the store, and the file below has been
        // written again without it.
        QCOMPARE(m_memory.entries.value({QString::fromLatin1(Account::tokenService), key()}), u"old"_s);
        const QJsonObject rewritten = QJsonDocument::fromJson(JsonFile::read(archive())).object();
        QVERIFY(!rewritten.contains(u"token"_s));
        QCOMPARE(rewritten, QJsonDocument::fromJson(savedHere()).object());
    }

    void tokenInFileStaysWhileKeyringFails()
    {
        const QByteArray file = "{\"email\":\"me@example.com\",\"token\":\"old\",\"server\":\"" +
                                m_service.origin().toString().toUtf8() + "\"}";
        JsonFile::write(archive(), file);
        // Set before loading, because the move to the store is tried during the load.
        m_memory.failure = u"No keyring."_s;
        QTest::ignoreMessage(QtCriticalMsg, "Account unavailable: No keyring.");
        auto account = load();
        QCOMPARE(account->saved()->token, u"old"_s);
        // The file is unchanged to the byte. It still holds the only lasting copy of the token, so
        // removing it before the store has accepted one would lose the sign-in at the next launch.
        QCOMPARE(JsonFile::read(archive()), file);
    }

    void startDropsSignInForAnotherServer()
    {
        const QUrl other(u"http://127.0.0.1:1"_s);
        JsonFile::write(archive(), "{\"email\":\"me@example.com\",\"server\":\"http://127.0.0.1:1\"}");
        JsonFile::write(history(), "[]");
        // The entry lies under the other server's key, so it can be found and removed only with
        // the origin from the file, not the current one.
        m_memory.entries.insert(
            {QString::fromLatin1(Account::tokenService), Account::tokenKey(other, u"me@example.com"_s)},
            u"t"_s);
        auto account = load();
        // Loading accepts a sign-in for any server; start() is where it is compared with the
        // current one.
        QVERIFY(account->saved());
        const qsizetype before = m_service.requests().size();
        account->start();
        QVERIFY(!account->saved());
        QVERIFY(!account->email());
        QVERIFY(!QFile::exists(archive()));
        QVERIFY(!QFile::exists(history()));
        // Memory and files are cleared when start() returns, but the entry may go a little later,
        // so this check is repeated until it holds.
        QTRY_VERIFY(m_memory.entries.isEmpty());
        QCOMPARE(m_notifications.asked, 0);
        QCOMPARE(m_service.requests().size(), before);
    }

    void stopTellsServiceOnlyWhenSignedIn()
    {
        {
            // Nobody is signed in here, so stop() has no one to report as gone. The block ends
            // this account before the next one loads.
            auto account = load();
            const qsizetype before = m_service.requests().size();
            account->stop();
            QCOMPARE(m_service.requests().size(), before);
        }
        saveSignIn(savedHere(), u"t"_s);
        auto account = load();
        const qsizetype before = m_service.requests().size();
        // A service that answers too late cannot hold the quit up beyond the bound.
        auto late = FakeService::Response::empty(204);
        late.delayMs = 4000;
        m_service.enqueue(late);
        account->stop();
        // The inbox poll may also have reached the service; the presence call must be there.
        qsizetype presence = 0;
        for (qsizetype i = before; i < m_service.requests().size(); ++i) {
            // Requests to other targets are skipped, so their number and order do not matter.
            const auto& request = m_service.requests().at(i);
            if (request.target != QByteArray("/api/v1/account/presence"))
                continue;
            ++presence;
            QCOMPARE(request.method, QByteArray("DELETE"));
            QCOMPARE(request.header("authorization"), QByteArray("Bearer t"));
        }
        QVERIFY(presence >= 1);
    }

    void contacts()
    {
        auto signedOut = load();
        const qsizetype before = m_service.requests().size();
        // Signed out, these calls end without an error and without a request.
        QVERIFY(!run(signedOut->contactAdd(u"b@example.com"_s)));
        QVERIFY(!run(signedOut->contactRemove(u"b@example.com"_s)));
        signedOut->refresh();
        QCOMPARE(m_service.requests().size(), before);
        signedOut.reset();

        saveSignIn(savedHere(), u"t"_s);
        auto account = load();
        QSignalSpy changed(account.get(), &Account::contactsChanged);
        m_service.enqueue(FakeService::Response::json(200, session("me@example.com", "x", kTwoContacts)));
        const std::exception_ptr added = run(account->contactAdd(u"B@example.com"_s));
        QVERIFY2(!added, qPrintable(describe(added)));
        QCOMPARE(m_service.requests().last().target, QByteArray("/api/v1/contacts"));
        // The answer holds the full contact list, which replaces the one in memory; the single
        // signal below covers both new contacts.
        QCOMPARE(account->contacts().size(), 2);
        QCOMPARE(changed.size(), 1);

        // The same list again notifies nobody.
        m_service.enqueue(FakeService::Response::json(200, session("me@example.com", "x", kTwoContacts)));
        account->refresh();
        // refresh() gives the test nothing to wait for, so it polls until the request shows up at
        // the service.
        QTRY_COMPARE(m_service.requests().last().target, QByteArray("/api/v1/account"));
        QTest::qWait(0);
        QCOMPARE(changed.size(), 1);

        m_service.enqueue(FakeService::Response::json(404, "{\"error\":\"No such contact.\"}"));
        QCOMPARE(describe(run(account->contactRemove(u"z@example.com"_s))), u"No such contact."_s);
        QCOMPARE(m_service.requests().last().target, QByteArray("/api/v1/contacts/remove"));
        // A refused change leaves both the list in memory and the saved one, checked next, at two
        // contacts.
        QCOMPARE(account->contacts().size(), 2);

        QCOMPARE(
            QJsonDocument::fromJson(JsonFile::read(archive())).object().value(u"contacts"_s).toArray().size(),
            2);

        m_service.enqueue(FakeService::Response::json(200, session("me@example.com", "x")));
        QVERIFY(!run(account->contactRemove(u"b@example.com"_s)));
        // The comparison below also shows that an empty list is saved by leaving the member out,
        // not as an empty array.
        QVERIFY(account->contacts().isEmpty());
        // The saved list follows.
        QCOMPARE(QJsonDocument::fromJson(JsonFile::read(archive())).object(),
                 QJsonDocument::fromJson(savedHere()).object());
    }

    void lateAnswersAfterSignOutChangeNothing()
    {
        saveSignIn(savedHere(), u"t"_s);
        auto account = load();
        const qsizetype before = m_service.requests().size();
        // Both answers come after the sign-out; the contact answer last.
        auto refreshAnswer = FakeService::Response::json(200, session("me@example.com", "x", kTwoContacts));
        refreshAnswer.delayMs = 100;
        // The copy takes over the contact list, and its delay is then raised to 400 ms, so this
        // answer arrives about 300 ms or more after the other.
        auto addAnswer = refreshAnswer;
        addAnswer.delayMs = 400;
        m_service.enqueue(refreshAnswer);
        account->refresh();
        // Waiting for the request makes sure that the refresh has taken the first answer before
        // the second is queued for contactAdd().
        QVERIFY(m_service.waitForRequests(before + 1));
        m_service.enqueue(addAnswer);
        QCoro::Task<> adding = account->contactAdd(u"b@example.com"_s);
        QVERIFY(m_service.waitForRequests(before + 2));

        // Both queued answers are taken, so the sign-out request is served by the fallback.
        m_service.setFallback(FakeService::Response::empty(204));
        QVERIFY(!run(account->signOut()));
        // The pending call still ends normally. Its answer lists two contacts, but they belong to
        // a sign-in that is over, so the list stays empty.
        const std::exception_ptr error = run(std::move(adding));
        QVERIFY2(!error, qPrintable(describe(error)));
        QVERIFY(account->contacts().isEmpty());
        QVERIFY(!account->email());
        // The service outlives this test, so the accepting fallback is not left in place.
        m_service.setFallback(FakeService::Response::empty(599));
    }
};

// Runs without a window system; the application object it creates provides the event loop that
// run() and the signal spies need.
QTEST_GUILESS_MAIN(AccountTest)
#include "AccountTest.moc"

#include "platform/ClipboardPasteboard.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/MemoryPasteboard.h"
#include "platform/RecordingBanner.h"
#include "platform/RecordingNotificationCenter.h"
#include "platform/RecordingWorkspace.h"
#include "services/AccountAPI.h"
#include "stores/Account.h"
#include "support/ServerProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

template <typename T> QCoro::Task<> into(QCoro::Task<T> task, std::optional<T>& out, bool& done)
{
    try {
        out = co_await std::move(task);
    } catch (...) {
    }
    done = true;
}

template <typename T> std::optional<T> run(QCoro::Task<T> task)
{
    std::optional<T> out;
    bool done = false;
    into(std::move(task), out, done);
    if (!QTest::qWaitFor([&] { return done; }, 60000))
        return std::nullopt;
    return out;
}

QCoro::Task<bool> succeeded(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

// One person: an account with its own data folder, keyring and Downloads.
struct Person
{
    QTemporaryDir folder;
    MemoryCredentialStore credentials;
    RecordingNotificationCenter notifications;
    RecordingBanner banner;
    RecordingWorkspace workspace;
    std::unique_ptr<Account> account;

    QString downloads() const { return folder.filePath(u"Downloads"_s); }

    bool signIn(const QUrl& server, const QString& email)
    {
        account = std::make_unique<Account>(folder.filePath(u"Velloq/Account.json"_s), credentials,
                                            notifications, banner, workspace);
        QDir().mkpath(downloads());
        account->setDownloads(downloads());
        const auto request = run(AccountAPI(server).codeRequest(email));
        if (!request || !request->code)
            return false;
        return run(succeeded(account->signIn(email, *request->code))).value_or(false);
    }
};

// What the X clipboard holds as plain text, read by another client while this process,
// the owner, keeps serving it.
QString xclip()
{
    QProcess tool;
    QEventLoop loop;
    QObject::connect(&tool, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    tool.start(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s});
    loop.exec();
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// Relative path to (content, executable) of every file under `root`.
QMap<QString, std::pair<QByteArray, bool>> tree(const QString& root)
{
    QMap<QString, std::pair<QByteArray, bool>> found;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        found.insert(QDir(root).relativeFilePath(path),
                     {file.readAll(), bool(file.permissions() & QFileDevice::ExeOwner)});
    }
    return found;
}

} // namespace

class ExchangeE2ETest : public QObject
{
    Q_OBJECT

    ServerProcess m_server;
    Person m_ann;
    Person m_bob;
    MemoryPasteboard m_annClipboard;
    ClipboardPasteboard m_bobClipboard;

    const QString ann = u"ann@example.org"_s;
    const QString bob = u"bob@example.org"_s;

    // Sends ann's clipboard to bob and waits until bob has recorded it.
    bool deliver()
    {
        QSignalSpy annEnded(m_ann.account.get(), &Account::sendEnded);
        const qsizetype received = m_bob.account->exchanges().size();
        m_ann.account->send(bob);
        if (!annEnded.wait(60000) || !annEnded.first().value(1).toBool())
            return false;
        return QTest::qWaitFor([&] { return m_bob.account->exchanges().size() > received; }, 60000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start({u"--dev"_s, u"--chunk-size"_s, u"64K"_s}), qPrintable(m_server.log()));
        qputenv("VELLOQ_SERVER", m_server.baseUrl().toString().toUtf8());
        QVERIFY(m_ann.signIn(m_server.baseUrl(), ann));
        QVERIFY(m_bob.signIn(m_server.baseUrl(), bob));
        m_ann.account->setPasteboard(&m_annClipboard);
        m_bob.account->setPasteboard(&m_bobClipboard);
        QVERIFY(run(succeeded(m_ann.account->contactAdd(bob))).value_or(false));
        QVERIFY(run(succeeded(m_bob.account->contactAdd(ann))).value_or(false));
    }

    void textArrivesInTheClipboardAndIsMarkedDelivered()
    {
        m_annClipboard.setString(u"Grüße from ann \u2014 ✓"_s);
        QVERIFY(deliver());
        QCOMPARE(xclip(), u"Grüße from ann \u2014 ✓"_s);
        const Exchange received = m_bob.account->exchanges().first();
        QCOMPARE(received.contact, ann);
        QCOMPARE(received.text, std::optional(u"Grüße from ann \u2014 ✓"_s));

        // Bob's acknowledgement reaches ann through her own inbox.
        QCOMPARE(m_ann.account->exchanges().first().contact, bob);
        QTRY_VERIFY_WITH_TIMEOUT(m_ann.account->exchanges().first().delivered == std::optional(true), 60000);
    }

    void folderArrivesIdentical()
    {
        QTemporaryDir source;
        const QString root = source.filePath(u"project"_s);
        for (int i = 0; i < 40; ++i) {
            const QString sub = root + u"/level%1/inner%2"_s.arg(i % 4).arg(i % 3);
            QDir().mkpath(sub);
            QFile file(sub + u"/file%1.txt"_s.arg(i));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::number(i).repeated(1000 * (i + 1)));
        }
        QFile tool(root + u"/run.sh"_s);
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\necho hi\n");
        tool.close();
        tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);

        m_annClipboard.writeFileUrls({QUrl::fromLocalFile(root)});
        QVERIFY(deliver());
        const QString arrived = m_bob.downloads() + u"/project"_s;
        QVERIFY(QFileInfo(arrived).isDir());
        const auto expected = tree(root);
        QCOMPARE(expected.size(), 41);
        QCOMPARE(tree(arrived), expected);
        QCOMPARE(m_bob.notifications.posted.last().body, u"Project saved to Downloads."_s);
    }

    void cleanupTestCase()
    {
        // Neither loop may outlive the service.
        m_ann.account.reset();
        m_bob.account.reset();
    }
};

QTEST_MAIN(ExchangeE2ETest)
#include "ExchangeE2ETest.moc"

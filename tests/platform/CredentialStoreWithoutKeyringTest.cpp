/*
 * Starts a private D-Bus daemon, points the environment at it and at a temporary home, and then
 * expects write, read and remove to end in a CredentialStoreError. The last test searches that
 * home for the secret the write row tried to store. Qt Test runs the slots in the order they are
 * declared, so that search has to stay after the operations.
 */
#include "platform/CredentialStoreError.h"
#include "platform/KeychainCredentialStore.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QString service = u"app.velloq.Velloq.Test"_s;

// Turns the way a task ends into text that a test can compare. Any other exception type passes
// through to the caller of waitFor.
QCoro::Task<QString> outcome(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const CredentialStoreError& error) {
        co_return error.description();
    }
    co_return u"succeeded"_s;
}

// Drops the value of a read so that all three operations share one task type. Exceptions still
// come through the co_await.
QCoro::Task<> discard(QCoro::Task<std::optional<QString>> task)
{
    co_await std::move(task);
}

} // namespace

// A session bus with no Secret Service on it: a desktop without a keyring daemon.
// Every operation must fail with an error in bounded time, and no secret may end up
// anywhere else.
class CredentialStoreWithoutKeyringTest : public QObject
{
    Q_OBJECT

    QProcess m_bus;
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        // Before anything in this process talks to D-Bus.
        m_bus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address"_s});
        // The address is the daemon's first output, so waiting for it also waits for the daemon.
        // With --nofork it stays the child process that cleanupTestCase() ends.
        QVERIFY(m_bus.waitForReadyRead(10000));
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(u"config"_s).toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(u"data"_s).toUtf8());
    }

    void everyOperationFails_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("write") << u"write"_s;
        QTest::newRow("read") << u"read"_s;
        QTest::newRow("remove") << u"remove"_s;
    }

    void everyOperationFails()
    {
        QFETCH(QString, operation);
        KeychainCredentialStore store(std::chrono::seconds(5));
        const QString key = u"https://velloq.test/abc"_s;
        // Only the chosen branch is evaluated, so each row starts one operation.
        QCoro::Task<> task = operation == u"write"_s  ? store.write(service, key, u"tok-secret"_s)
                             : operation == u"read"_s ? discard(store.read(service, key))
                                                      : store.remove(service, key);
        const QString result = QCoro::waitFor(outcome(std::move(task)));
        QVERIFY2(result != u"succeeded"_s, qPrintable(operation));
        QVERIFY(!result.isEmpty());
    }

    void nothingIsStoredInTheClear()
    {
        // Without QDir::Hidden, files and folders whose names start with a dot would be skipped.
        QDirIterator files(m_home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Must stay the same text as the secret written in everyOperationFails().
            QVERIFY2(!file.readAll().contains("tok-secret"), qPrintable(file.fileName()));
        }
    }

    void cleanupTestCase()
    {
        m_bus.terminate();
        m_bus.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(CredentialStoreWithoutKeyringTest)
#include "CredentialStoreWithoutKeyringTest.moc"

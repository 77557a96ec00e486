/*
 * Writes secrets through the credential store and checks them from two sides: by reading them back
 * through the same store, and by asking the separate secret-tool program. The tests therefore need
 * a running Secret Service and that program on the path. The store's calls are coroutines, and
 * QCoro::waitFor drives each one to its end before the next check runs.
 */
#include "platform/KeychainCredentialStore.h"

#include <QCoroTask>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString service = u"app.velloq.Velloq.Test"_s;

// What libsecret itself finds, to be sure the secret is in the Secret Service.
std::optional<QString> lookUp(const QString& key)
{
    QProcess tool;
    tool.start(u"secret-tool"_s, {u"lookup"_s, u"server"_s, service, u"user"_s, key});
    // No tool, a timeout and "not found" all give nullopt. The match before the removal in
    // roundTrip() is what shows that the tool works.
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0)
        return std::nullopt;
    // Not trimmed, so an added newline would fail the comparison.
    return QString::fromUtf8(tool.readAllStandardOutput());
}

} // namespace

class CredentialStoreTest : public QObject
{
    Q_OBJECT

    KeychainCredentialStore m_store;

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("secret");
        QTest::newRow("plain") << u"https://velloq.test/abc"_s << u"tok-123"_s;
        QTest::newRow("unicode and spaces") << u"https://velloq.test/a%20b"_s << u"sécret ✓ with spaces"_s;
        QTest::newRow("long") << u"long"_s << QString(4096, u'x');
    }

    void roundTrip()
    {
        QFETCH(QString, key);
        QFETCH(QString, secret);
        QCoro::waitFor(m_store.write(service, key, secret));
        QCOMPARE(lookUp(key), secret);
        QCOMPARE(QCoro::waitFor(m_store.read(service, key)), secret);

        // A second write under the same key must replace the first value.
        QCoro::waitFor(m_store.write(service, key, u"replaced"_s));
        QCOMPARE(QCoro::waitFor(m_store.read(service, key)), u"replaced"_s);

        QCoro::waitFor(m_store.remove(service, key));
        QCOMPARE(lookUp(key), std::nullopt);
        QCOMPARE(QCoro::waitFor(m_store.read(service, key)), std::nullopt);
    }

    void keysAreSeparate()
    {
        QCoro::waitFor(m_store.write(service, u"one"_s, u"1"_s));
        // The same key under another service name must not overwrite the first entry.
        QCoro::waitFor(m_store.write(u"app.velloq.Velloq.Other"_s, u"one"_s, u"other"_s));
        QCOMPARE(QCoro::waitFor(m_store.read(service, u"one"_s)), u"1"_s);
        QCOMPARE(QCoro::waitFor(m_store.read(service, u"two"_s)), std::nullopt);
    }

    // There is no comparison here: the test passes when the awaited task throws nothing.
    void removingNothingSucceeds() { QCoro::waitFor(m_store.remove(service, u"never-written"_s)); }
};

QTEST_GUILESS_MAIN(CredentialStoreTest)
#include "CredentialStoreTest.moc"

/*
 * Covers the server origin, taken from the environment, and the shortcut setting, kept in an INI
 * file. Addresses go through parseServer(), which accepts or refuses a text, and isCurrent(),
 * which tells whether a stored URL belongs to a given server. initTestCase() points both sources
 * at test values before anything is read. The setting tests share one file, so each writes its own
 * starting state first.
 */
#include "services/Preferences.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class PreferencesTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir config;

private slots:
    void initTestCase()
    {
        QVERIFY(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        qputenv("VELLOQ_SERVER", "https://share.example.org");
    }

    void serverComesFromTheEnvironment()
    {
        QCOMPARE(Preferences::server(), QUrl("https://share.example.org"));
        QVERIFY(Preferences::isCurrent(QUrl("https://share.example.org")));
        // Without a second argument the comparison is with server(). An explicit :443 counts as
        // different although it is the default port of https.
        QVERIFY(!Preferences::isCurrent(QUrl("https://share.example.org:443")));
    }

    void parseServer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("origin"); // empty: refused

        QTest::newRow("https host") << "https://share.example.org"
                                    << "https://share.example.org";
        // A lone slash and outer spaces are dropped, so the accepted result is the bare origin.
        QTest::newRow("trailing slash") << "https://share.example.org/"
                                        << "https://share.example.org";
        QTest::newRow("surrounding spaces") << " https://a.example "
                                            << "https://a.example";
        // A port in an https address, even 443, is refused unless the host is loopback; compare
        // the localhost row with 8443 below.
        QTest::newRow("https with port") << "https://share.example.org:8443"
                                         << "";
        QTest::newRow("https explicit 443") << "https://share.example.org:443"
                                            << "";
        QTest::newRow("http remote") << "http://share.example.org"
                                     << "";
        // Begins like a loopback address but is an ordinary host name, so matching the start of
        // the text is not enough to allow plain http.
        QTest::newRow("http remote looks loopback") << "http://127.0.0.1.example.org"
                                                    << "";
        QTest::newRow("http localhost") << "http://localhost:8080"
                                        << "http://localhost:8080";
        QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:41234"
                                        << "http://127.0.0.1:41234";
        QTest::newRow("http 127.5.6.7") << "http://127.5.6.7"
                                        << "http://127.5.6.7";
        QTest::newRow("http ::1") << "http://[::1]:9000"
                                  << "http://[::1]:9000";
        QTest::newRow("http IPv4-mapped loopback") << "http://[::ffff:127.0.0.1]:9000"
                                                   << "http://[::ffff:127.0.0.1]:9000";
        QTest::newRow("http ::2") << "http://[::2]:9000"
                                  << "";
        QTest::newRow("http 128.0.0.1") << "http://128.0.0.1"
                                        << "";
        QTest::newRow("https loopback port") << "https://localhost:8443"
                                             << "https://localhost:8443";
        // An origin is scheme, host and port only. A path, query, fragment or user name gets the
        // whole text refused rather than cut down to its origin.
        QTest::newRow("path") << "https://share.example.org/api"
                              << "";
        QTest::newRow("query") << "https://share.example.org?x=1"
                               << "";
        QTest::newRow("fragment") << "https://share.example.org#x"
                                  << "";
        QTest::newRow("user") << "https://me@share.example.org"
                              << "";
        QTest::newRow("ftp") << "ftp://share.example.org"
                             << "";
        QTest::newRow("no host") << "https:///path"
                                 << "";
        QTest::newRow("no scheme") << "share.example.org"
                                   << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("garbage") << "http://[::1"
                                 << "";
    }

    void parseServer()
    {
        QFETCH(QString, text);
        QFETCH(QString, origin);
        QString why;
        const auto parsed = Preferences::parseServer(text, &why);
        // On a refusal, why must hold a reason. For accepted texts the printed form is compared,
        // so a slash left over at the end would show.
        if (origin.isEmpty()) {
            QVERIFY2(!parsed, qPrintable(parsed ? parsed->toString() : QString()));
            QVERIFY(!why.isEmpty());
        } else {
            QVERIFY2(parsed, qPrintable(why));
            QCOMPARE(parsed->toString(), origin);
        }
    }

    void isCurrent_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("current");

        const QString s = QStringLiteral("https://share.example.org");
        QTest::newRow("itself") << s << s << true;
        // Only scheme, host and port decide, so extra parts in the stored URL do not matter here,
        // though parseServer() would refuse them.
        QTest::newRow("path, query and user ignored") << s << "https://me@share.example.org/x/y?q#f" << true;
        QTest::newRow("explicit 443") << s << "https://share.example.org:443" << false;
        QTest::newRow("other host") << s << "https://other.example.org" << false;
        QTest::newRow("http same host") << s << "http://share.example.org" << false;
        QTest::newRow("no host") << s << "https:/only/path" << false;
        QTest::newRow("no scheme") << s << "//share.example.org" << false;
        QTest::newRow("empty") << s << "" << false;
        QTest::newRow("loopback same port") << "http://127.0.0.1:4000"
                                            << "http://127.0.0.1:4000/" << true;
        QTest::newRow("loopback other port") << "http://127.0.0.1:4000"
                                             << "http://127.0.0.1:4001" << false;
        QTest::newRow("loopback port absent") << "http://127.0.0.1:4000"
                                              << "http://127.0.0.1" << false;
        // Hosts are compared as written, not resolved, so two names for the same machine differ.
        QTest::newRow("localhost is not 127.0.0.1") << "http://localhost:4000"
                                                    << "http://127.0.0.1:4000" << false;
    }

    void isCurrent()
    {
        QFETCH(QString, server);
        QFETCH(QString, stored);
        QFETCH(bool, current);
        QCOMPARE(Preferences::isCurrent(QUrl(stored), QUrl(server)), current);
    }

    void handlesFinderShortcutDirectly_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: absent
        QTest::addColumn<bool>("handles");

        QTest::newRow("absent") << QVariant() << true;
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("text") << QVariant(QStringLiteral("sometimes")) << true;
        // A plain conversion to bool would turn 0 into false. Only a stored false switches the
        // handling off; the other values here fall back to true.
        QTest::newRow("number") << QVariant(0) << true;
        QTest::newRow("list") << QVariant(QStringList{"false", "x"}) << true;
    }

    void handlesFinderShortcutDirectly()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, handles);
        {
            // The block ends before the read so that QSettings writes the file on destruction. An
            // invalid QVariant leaves the key out, and clear() removes what the row before had
            // stored.
            QSettings settings(config.filePath("Velloq/Velloq.conf"), QSettings::IniFormat);
            settings.clear();
            if (stored.isValid())
                settings.setValue("handlesFinderShortcutDirectly", stored);
        }
        QCOMPARE(Preferences::handlesFinderShortcutDirectly(), handles);
    }

    void settingRoundTripsThroughTheUserFile()
    {
        // false goes first: an absent setting also reads as true, so only reading false back shows
        // that the value was stored.
        Preferences::setHandlesFinderShortcutDirectly(false);
        QVERIFY(QFile::exists(config.filePath("Velloq/Velloq.conf")));
        QVERIFY(!Preferences::handlesFinderShortcutDirectly());
        Preferences::setHandlesFinderShortcutDirectly(true);
        QVERIFY(Preferences::handlesFinderShortcutDirectly());
    }
};

QTEST_GUILESS_MAIN(PreferencesTest)
#include "PreferencesTest.moc"

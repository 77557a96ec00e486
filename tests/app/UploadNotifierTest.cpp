// How background uploads end reaches the user: a notification with a button, or the notice.
#include "app/UploadNotifier.h"
#include "support/MenuStores.h"
#include "support/TestClock.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// Each row describes one way an upload can end, and the single test replays it against fake
// stores. Time comes from m_clock, so a row that needs a minute to pass takes no real waiting.
class UploadNotifierTest : public QObject
{
    Q_OBJECT

    TestClock m_clock;

private slots:
    void initTestCase() { Clock::setSystem(&m_clock); }
    // The clock is a member of this object, so the global pointer has to be cleared before the
    // object goes away.
    void cleanupTestCase() { Clock::setSystem(nullptr); }

    void endings_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        // How far the clock moves between the upload becoming active and leaving the active set.
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("action");

        const QString link = u"https://share.velloq.app/s/u1"_s;
        // A failure is announced even after 5 seconds; the length of the upload matters for
        // successes.
        QTest::newRow("failed") << u"pending"_s << u"Could not reach the server."_s << 5 << false
                                << u"Upload interrupted"_s << u"big-copy.bin: Could not reach the server."_s
                                << u"retry"_s;
        // Together with the 30-second row below this fixes the boundary: 31 seconds is announced,
        // exactly 30 is not.
        QTest::newRow("long and complete") << u"ready"_s << QString() << 31 << false
                                           << u"big-copy.bin is uploaded"_s << link << u"copy-link"_s;
        // Short uploads end before the user looks away: the copied link was the news.
        QTest::newRow("short and complete")
            << u"ready"_s << QString() << 30 << false << QString() << QString() << QString();
        // Still pending and without an error: the upload merely stopped, so even 60 seconds earn
        // no message.
        QTest::newRow("stopped by quitting")
            << u"pending"_s << QString() << 60 << false << QString() << QString() << QString();
        // Here the record itself is gone from the recent list when the upload stops being active.
        QTest::newRow("cancelled") << u"pending"_s << QString() << 60 << true << QString() << QString()
                                   << QString();
    }

    void endings()
    {
        QFETCH(QString, status);
        QFETCH(QString, error);
        QFETCH(int, seconds);
        QFETCH(bool, removed);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, action);

        // Both answers to the permission request are played for each row, with fresh stores so
        // nothing posted in one pass is seen in the next.
        for (const bool allowed : {true, false}) {
            MenuStores stores;
            // The answer has to be in place before start(), and the pass goes on only after
            // answered has fired once.
            stores.notifications.answer = {allowed, {}};
            UploadNotifier notifier(*stores.transfers, stores.notifications, stores.banner);
            QSignalSpy answered(&notifier, &UploadNotifier::answered);
            notifier.start();
            QTRY_COMPARE(answered.size(), 1);

            Transfer record = MenuStores::transfer(u"u1"_s, u"big-copy.bin"_s, false, 1000, 290);
            stores.transfers->setRecent({record});
            stores.transfers->setActive({u"u1"_s});
            // The upload is active by now, so this step is what the notifier can measure as its
            // duration.
            m_clock.advance(std::chrono::seconds(seconds));
            record.status = status;
            if (status == u"ready"_s)
                record.offset = record.size;
            if (!error.isEmpty())
                record.error = error;
            // The final record goes in before the active set empties, so the outcome can already
            // be looked up when the upload is seen to end.
            stores.transfers->setRecent(removed ? QList<Transfer>{} : QList<Transfer>{record});
            stores.transfers->setActive({});

            // An empty title in the row means silence on both channels, whatever the permission.
            if (title.isEmpty()) {
                QVERIFY(stores.notifications.posted.isEmpty());
                QVERIFY(stores.banner.shown.isEmpty());
                continue;
            }
            if (!allowed) {
                // The notice has no buttons; the menu's row has them.
                QCOMPARE(stores.banner.shown.size(), 1);
                QCOMPARE(stores.banner.shown.first().title, title);
                QCOMPARE(stores.banner.shown.first().message, body);
                QVERIFY(stores.notifications.posted.isEmpty());
                continue;
            }
            QCOMPARE(stores.notifications.posted.size(), 1);
            const NotificationCenter::Notification& shown = stores.notifications.posted.first();
            QCOMPARE(shown.title, title);
            QCOMPARE(shown.body, body);
            QCOMPARE(shown.failure, !error.isEmpty());
            QCOMPARE(shown.actions.size(), 1);
            // An action is a pair: the identifier passed back on a press, then the label on the
            // button.
            QCOMPARE(shown.actions.first().first, action);
            QCOMPARE(shown.actions.first().second, action == u"retry"_s ? u"Retry"_s : u"Copy Link"_s);

            // The button does what it says.
            QSignalSpy restarted(stores.transfers.get(), &Transfers::uploadsChanged);
            // The spy above is created just before the press, so changes made while setting up the
            // upload do not count as a restart.
            stores.notifications.invoke(0, action);
            if (action == u"retry"_s)
                QVERIFY(!restarted.isEmpty());
            else
                QCOMPARE(stores.pasteboard.string().value_or(QString()), record.url.toString());
        }
    }
};

QTEST_MAIN(UploadNotifierTest)
#include "UploadNotifierTest.moc"

// Exchange outcomes reach the user without a notification server.
#include "app/LocalAccount.h"
#include "services/Notifier.h"
#include "stores/Account.h"
#include "support/Screenshots.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

class NoticeFallbackTest : public QObject
{
    Q_OBJECT

private slots:
    void outcomeShowsTheNotice()
    {
        QTemporaryDir folder;
        LocalAccount local(folder.filePath(QStringLiteral("Account.json")));
        Notifier& notifier = local.account().notifier();
        QSignalSpy answered(&notifier, &Notifier::answered);
        notifier.start();
        QVERIFY(!answered.isEmpty() || answered.wait(10000));
        QCOMPARE(answered.first().first().toBool(), false);

        notifier.post(QStringLiteral("Not sent to a@example.com"),
                      QStringLiteral("Could not reach the server."), {}, true);
        QWidget* shown = nullptr;
        const auto find = [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->isVisible() && window->accessibleName().startsWith(QLatin1String("Not sent to")))
                    shown = window;
            }
            return shown != nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(find(), 5000);
        QCOMPARE(shown->accessibleName(),
                 QStringLiteral("Not sent to a@example.com. Could not reach the server."));
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        QTest::qWait(200);
        Screenshots::save(Screenshots::grab(shown->frameGeometry()), QStringLiteral("NoticeFallback"));
    }
};

int main(int argc, char** argv)
{
    // A bus nobody answers on: no notification server, as on a bare window manager.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velloq-no-bus");
    QApplication app(argc, argv);
    NoticeFallbackTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "NoticeFallbackTest.moc"

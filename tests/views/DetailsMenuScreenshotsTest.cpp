// Pictures of an upload's details submenu for people to look at: light and dark, with the chart
// hovered and with the enlarged preview. Run once more with QT_SCALE_FACTOR=2 for the 2x set.
#include "platform/DesktopWorkspace.h"
#include "platform/FreedesktopThumbnails.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/MemoryPasteboard.h"
#include "stores/Transfers.h"
#include "support/FakeService.h"
#include "support/RecordingAlerts.h"
#include "support/RecordingBanner.h"
#include "support/Screenshots.h"
#include "support/Themes.h"
#include "views/DeleteLinkDialog.h"
#include "views/HoverThumbnail.h"
#include "views/StatsHistogram.h"
#include "views/TransferDetailsMenu.h"
#include "views/TransferPreview.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QPalette darkPalette()
{
    if (Themes::sessionIsDark())
        return Themes::dark();
    QPalette palette;
    const QColor window(0x2b, 0x2b, 0x2e);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xea));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xea));
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3e));
    palette.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xea));
    palette.setColor(QPalette::Highlight, QColor(0x3d, 0x8b, 0xfd));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0xa0));
    palette.setColor(QPalette::Mid, QColor(0x48, 0x48, 0x4c));
    // No etched shadow under disabled text.
    palette.setColor(QPalette::Light, QColor(0x3a, 0x3a, 0x3e));
    palette.setColor(QPalette::Midlight, QColor(0x34, 0x34, 0x38));
    palette.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x22));
    palette.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x12));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x8a, 0x8a, 0x90));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x8a, 0x8a, 0x90));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x8a, 0x8a, 0x90));
    return palette;
}

// A day of visits: a quiet night, a busy afternoon.
QJsonObject hourlyUntil(const QDateTime& now)
{
    const int views[] = {0, 0, 1, 0, 0, 0, 2, 5, 9, 12, 7, 4, 6, 10, 18, 25, 14, 9, 6, 3, 4, 8, 11, 5};
    const int downloads[] = {0, 0, 0, 0, 0, 0, 1, 1, 3, 4, 2, 1, 1, 2, 6, 9, 4, 2, 2, 0, 1, 3, 4, 2};
    QJsonObject hourly;
    for (int k = 0; k < 24; ++k) {
        const QDateTime hour = now.addSecs(-3600 * (23 - k));
        hourly.insert(hour.toString(u"yyyy-MM-dd'T'HH"_s), QJsonArray{views[k], downloads[k]});
    }
    // Earlier days for the longer ranges.
    for (int day = 1; day < 30; ++day)
        hourly.insert(now.addDays(-day).addSecs(-7200).toString(u"yyyy-MM-dd'T'HH"_s),
                      QJsonArray{(day * 37) % 60 + 10, (day * 11) % 15 + 2});
    return hourly;
}

void writeImage(const QString& path)
{
    QImage image(1600, 1000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 1000);
    sky.setColorAt(0, QColor(0x4a, 0x90, 0xe2));
    sky.setColorAt(0.6, QColor(0xf5, 0xc2, 0x6b));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(0x2f, 0x6b, 0x3a));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(400, 1150), 900, 450);
    painter.setBrush(QColor(0x1f, 0x4d, 0x2b));
    painter.drawEllipse(QPointF(1300, 1200), 800, 480);
    painter.setBrush(QColor(0xff, 0xf2, 0xc0));
    painter.drawEllipse(QPointF(1200, 300), 110, 110);
    painter.end();
    image.save(path);
}

} // namespace

class DetailsMenuScreenshotsTest : public QObject
{
    Q_OBJECT

    FakeService m_service;
    QTemporaryDir m_folder;
    MemoryPasteboard m_pasteboard;
    MemoryCredentialStore m_credentials;
    RecordingAlerts m_alerts;
    RecordingBanner m_banner;
    QString m_suffix;

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("Screenshots need an X server (run under scripts/test-env)");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
        qputenv("VELLOQ_SERVER", m_service.origin().toString().toUtf8());
        if (QGuiApplication::primaryScreen()->devicePixelRatio() >= 2)
            m_suffix = u"-2x"_s;
    }

    void submenu_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void submenu()
    {
        QFETCH(bool, dark);
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        const QString theme = dark ? u"dark"_s : u"light"_s;

        const QString image = m_folder.filePath(u"Lake Tahoe at sunset, taken from the north shore.png"_s);
        writeImage(image);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString id = u"k3x9q2"_s;
        const QUrl link = m_service.origin().toString() + u"/s/"_s + id;
        // Chosen a few days ago to last 30 days.
        const QDateTime expires = QDateTime(now.date().addDays(27), QTime(now.time().hour(), 0), Qt::UTC);
        QJsonObject stats{{"views", 166}, {"downloads", 58}, {"hourly", hourlyUntil(now)}};
        QJsonObject share{{"id", id},
                          {"url", link.toString()},
                          {"name", QFileInfo(image).fileName()},
                          {"size", QFileInfo(image).size()},
                          {"offset", QFileInfo(image).size()},
                          {"chunkSize", 4194304},
                          {"status", "ready"},
                          {"uploadedAt", now.addDays(-3).toString(Qt::ISODate)},
                          {"stats", stats},
                          {"alias", "tahoe-sunset"},
                          {"aliasUrl", m_service.origin().toString() + u"/tahoe-sunset"_s},
                          {"expiry", QJsonObject{}},
                          {"expiresAt", expires.toString(Qt::ISODate)},
                          {"maxDownloads", 100}};
        m_service.setFallback(FakeService::Response::json(200, QJsonDocument(share).toJson()));

        const QString history = m_folder.filePath(theme + u"/Transfers.json"_s);
        QDir().mkpath(QFileInfo(history).path());
        QJsonObject record{{"id", id},
                           {"url", link.toString()},
                           {"source", QUrl::fromLocalFile(image).toString(QUrl::FullyEncoded)},
                           {"server", m_service.origin().toString()},
                           {"size", QFileInfo(image).size()},
                           {"modified", 60},
                           {"createdAt", 60},
                           {"offset", QFileInfo(image).size()},
                           {"status", "ready"},
                           {"pinned", true},
                           {"expiry", QJsonObject{}},
                           {"expiresAt", QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).secsTo(expires)},
                           {"expiresAfter", 30 * 86400},
                           {"maxDownloads", 100}};
        QFile file(history);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonArray{record}).toJson());
        file.close();
        Transfers store(history, m_pasteboard, m_credentials, m_alerts, m_banner);
        QCOMPARE(store.recent().size(), 1);

        DesktopWorkspace workspace;
        FreedesktopThumbnails thumbnails(QDBusConnection::sessionBus(), m_folder.filePath(u"cache"_s));
        TransferDetailsMenu menu(store.recent().first(), store, workspace, thumbnails);
        menu.popup(QPoint(40, 40));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QTRY_COMPARE_WITH_TIMEOUT(menu.viewsItem()->text(), u"Views: 166"_s, 10000);
        // The thumbnail replaced the icon.
        HoverThumbnail* thumbnail = menu.preview()->thumbnail();
        QTRY_VERIFY_WITH_TIMEOUT(
            thumbnail->image().width() * 1.0 / thumbnail->image().devicePixelRatio() > 100, 10000);

        // The pointer over the afternoon's busiest hour.
        StatsHistogram* histogram = menu.histogram();
        const qreal slot = (histogram->width() - 2 * StatsHistogram::inset) / 24;
        QTest::mouseMove(histogram, QPoint(int(StatsHistogram::inset + slot * 15.5), 90));
        QTRY_COMPARE(histogram->hovered(), std::optional<int>(15));
        QTest::qWait(300);
        Screenshots::save(Screenshots::grab(menu.frameGeometry()),
                          u"TransferDetailsMenu-"_s + theme + m_suffix);

        // The pointer on the picture: the enlarged preview beside the menu.
        QTest::mouseMove(thumbnail, thumbnail->rect().center());
        QTRY_VERIFY(menu.preview()->panel() && menu.preview()->panel()->isVisible());
        QWidget* panel = menu.preview()->panel();
        QTRY_VERIFY_WITH_TIMEOUT(menu.preview()->enlargedView()->image().width() /
                                         menu.preview()->enlargedView()->image().devicePixelRatio() >
                                     300,
                                 10000);
        QTest::qWait(300);
        Screenshots::save(
            Screenshots::grab(menu.frameGeometry().united(panel->frameGeometry()).adjusted(0, 0, 8, 8)),
            u"TransferDetailsMenu-preview-"_s + theme + m_suffix);

        menu.hide();
        QVERIFY(!panel->isVisible());

        // "Delete Link…" asks first; this computer has no write token for the record, so the
        // answer is the failure, in the dialog.
        menu.deleteItem()->trigger();
        QPointer<DeleteLinkDialog> dialog = menu.deleteDialog();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QTest::qWait(300);
        Screenshots::save(Screenshots::grab(dialog->frameGeometry()),
                          u"DeleteLinkDialog-"_s + theme + m_suffix);
        dialog->deleteButton()->click();
        QTRY_VERIFY(dialog->deleteButton()->isEnabled());
        QTest::qWait(300);
        Screenshots::save(Screenshots::grab(dialog->frameGeometry()),
                          u"DeleteLinkDialog-failed-"_s + theme + m_suffix);
        dialog->close();
    }
};

QTEST_MAIN(DetailsMenuScreenshotsTest)
#include "DetailsMenuScreenshotsTest.moc"

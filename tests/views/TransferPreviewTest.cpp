/*
 * Checks how TransferPreview places its enlarged panel and how its pictures move from icon to
 * thumbnail to enlarged rendering. The placement tests call a static function with plain
 * rectangles, so they need no window. The others put the thumbnail widget in a real popup or hold
 * it directly, send it synthetic pointer events, and use RecordingThumbnails to see what was
 * requested and to decide when each answer arrives.
 */
#include "views/TransferPreview.h"
#include "support/RecordingThumbnails.h"
#include "support/RecordingWorkspace.h"
#include "views/HoverThumbnail.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// sendEvent delivers synchronously, so a test can check the panel on the very next line. The real
// cursor does not move.
void enter(QWidget* widget)
{
    QEnterEvent event(QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), widget->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(widget, &event);
}

void leave(QWidget* widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

} // namespace

// One instance serves all the tests, so the folder and its files carry over from test to test.
// Each test therefore uses its own file name, and gone.pdf must not exist before its test starts.
class TransferPreviewTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    RecordingWorkspace m_workspace;

    // The text content is no valid picture, which does not matter because the tests supply the
    // images themselves. Failure aborts through qFatal, since QVERIFY expands to a bare return and
    // cannot be used in a function that returns a value.
    QUrl makeFile(const QString& name)
    {
        QFile file(m_folder.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the test file");
        file.write("content");
        return QUrl::fromLocalFile(file.fileName());
    }

private slots:
    void placement_data()
    {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        const QRect screen(0, 0, 1280, 800);
        // The menu spans x 400 to 700, and a gap of 8 puts the panel at 708. The thumbnail's
        // middle is 480 + 47 = 527, less half of 320 gives y 367.
        QTest::newRow("right of the menu")
            << QRect(400, 100, 300, 500) << QRect(460, 480, 180, 94) << screen << QRect(708, 367, 420, 320);
        // On the right the panel would end at 1208 + 420 = 1628, past 1280, so it goes left: 900 -
        // 8 - 420 = 472.
        QTest::newRow("menu near the right edge")
            << QRect(900, 100, 300, 500) << QRect(960, 200, 180, 94) << screen << QRect(472, 87, 420, 320);
        // Centring would give y 607; the lowest allowed is 800 - 8 - 320 = 472.
        QTest::newRow("kept above the bottom")
            << QRect(400, 300, 300, 500) << QRect(460, 720, 180, 94) << screen << QRect(708, 472, 420, 320);
        QTest::newRow("kept below the top")
            << QRect(400, 0, 300, 500) << QRect(460, 0, 180, 94) << screen << QRect(708, 8, 420, 320);
        // The margin of 8 on every side leaves 384 by 284 of a 400 by 300 screen.
        QTest::newRow("small screen shrinks it") << QRect(50, 20, 300, 250) << QRect(60, 150, 180, 94)
                                                 << QRect(0, 0, 400, 300) << QRect(8, 8, 384, 284);
        QTest::newRow("second screen") << QRect(1400, 100, 300, 500) << QRect(1460, 400, 180, 94)
                                       << QRect(1280, 0, 1920, 1080) << QRect(1708, 287, 420, 320);
        // Right would start at 1268 and left at -408, so the panel is held at the screen margin
        // and overlaps the menu.
        QTest::newRow("no room either side")
            << QRect(20, 100, 1240, 500) << QRect(60, 300, 180, 94) << screen << QRect(8, 187, 420, 320);
    }

    void placement()
    {
        QFETCH(QRect, window);
        QFETCH(QRect, anchor);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(TransferPreview::placement(window, anchor, available), expected);
    }

    // The panel takes the picture's shape: a portrait photo gets no empty bands beside it.
    void placementFitsThePicture_data()
    {
        // The expected sizes match a picture scaled into 400 by 300 plus 20 in each direction. For
        // 3:4 that is 225 + 20 by 300 + 20; for the panorama, 400 / 6 is about 67, plus 20 gives
        // 87. An empty size falls back to the full panel.
        QTest::addColumn<QSizeF>("picture");
        QTest::addColumn<QSize>("size");
        QTest::newRow("landscape 4:3") << QSizeF(800, 600) << QSize(420, 320);
        QTest::newRow("portrait 3:4") << QSizeF(600, 800) << QSize(245, 320);
        QTest::newRow("square") << QSizeF(100, 100) << QSize(320, 320);
        QTest::newRow("wide panorama") << QSizeF(3000, 500) << QSize(420, 87);
        QTest::newRow("no picture") << QSizeF() << QSize(420, 320);
    }

    void placementFitsThePicture()
    {
        QFETCH(QSizeF, picture);
        const QRect placed = TransferPreview::placement(QRect(400, 100, 300, 500), QRect(460, 480, 180, 94),
                                                        QRect(0, 0, 1280, 800), picture);
        QTEST(placed.size(), "size");
        // Still beside the menu and centred on the thumbnail.
        QCOMPARE(placed.x(), 708);
        // QRect::center rounds down: a panel from 367 to 686 reports 526, hence the tolerance of
        // one pixel.
        QVERIFY(qAbs(placed.center().y() - 527) <= 1);
    }

    // Icon first, then the thumbnail; the enlarged panel shows what there is until its own
    // rendering arrives; each rendering is asked for once; the panel goes with the pointer
    // and with the menu.
    void iconThenThumbnailThenEnlarged()
    {
        RecordingThumbnails thumbnails;
        const QUrl source = makeFile(u"photo.png"_s);
        QWidget menu(nullptr, Qt::Popup);
        TransferPreview preview(source, m_workspace, thumbnails);
        auto* layout = new QVBoxLayout(&menu);
        // The layout makes the menu the thumbnail's parent. The preview is declared after the menu
        // and so is destroyed before it.
        layout->addWidget(preview.thumbnail());
        menu.move(200, 200);
        const QPixmap icon = preview.thumbnail()->image();
        QVERIFY(!icon.isNull());

        menu.show();
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        preview.loadThumbnail();
        preview.loadThumbnail();
        QCOMPARE(thumbnails.requests.size(), 1);
        const qreal scale = menu.devicePixelRatioF();
        QCOMPARE(thumbnails.requests[0].path, source.toLocalFile());
        // Requests are in device pixels: at a scale of 1.5 this is 252 by 129.
        QCOMPARE(thumbnails.requests[0].pixels, (QSize(qCeil(168 * scale), qCeil(86 * scale))));

        // Hover before the thumbnail came: the panel shows the icon.
        enter(preview.thumbnail());
        QWidget* panel = preview.panel();
        QVERIFY(panel && panel->isVisible());
        // Copies of a pixmap share its cache key, so equal keys prove the same icon without
        // comparing pixels.
        QCOMPARE(preview.enlargedView()->image().cacheKey(), icon.cacheKey());
        QCOMPARE(thumbnails.requests.size(), 2);
        QCOMPARE(thumbnails.requests[1].pixels,
                 (QSize(qCeil(panel->width() * scale), qCeil(panel->height() * scale))));
        QVERIFY(panel->geometry().left() >= menu.frameGeometry().right());

        thumbnails.deliver(0, filled({168, 86}, Qt::red));
        QTRY_COMPARE(preview.thumbnail()->image().toImage().pixelColor(1, 1), QColor(Qt::red));
        // The panel is already open here, so the arriving thumbnail has to replace the icon in
        // both views.
        QCOMPARE(preview.enlargedView()->image().toImage().pixelColor(1, 1), QColor(Qt::red));
        thumbnails.deliver(1, filled({420, 320}, Qt::blue));
        QTRY_COMPARE(preview.enlargedView()->image().toImage().pixelColor(1, 1), QColor(Qt::blue));
        // The large rendering must not leak back into the small thumbnail.
        QCOMPARE(preview.thumbnail()->image().toImage().pixelColor(1, 1), QColor(Qt::red));

        leave(preview.thumbnail());
        QVERIFY(!panel->isVisible());
        enter(preview.thumbnail());
        QVERIFY(panel->isVisible());
        QCOMPARE(preview.panel(), panel);
        // A second hover reuses both the panel and the rendering already received.
        QCOMPARE(thumbnails.requests.size(), 2);

        // The menu closes under the pointer.
        menu.hide();
        QVERIFY(!panel->isVisible());
    }

    void typeWithoutThumbnailKeepsItsIcon()
    {
        RecordingThumbnails thumbnails;
        TransferPreview preview(makeFile(u"notes.bin"_s), m_workspace, thumbnails);
        // No layout adopts the widget here, so the test owns it.
        std::unique_ptr<HoverThumbnail> row(preview.thumbnail());
        const qint64 icon = row->image().cacheKey();
        preview.loadThumbnail();
        thumbnails.deliver(0, QImage());
        // No change is expected, so there is no condition to wait for; this runs the event loop
        // long enough for a wrong update to show.
        QTest::qWait(50);
        QCOMPARE(row->image().cacheKey(), icon);
    }

    void missingFileNeitherRequestsNorEnlarges()
    {
        RecordingThumbnails thumbnails;
        QWidget menu(nullptr, Qt::Popup);
        TransferPreview preview(QUrl::fromLocalFile(m_folder.filePath(u"gone.pdf"_s)), m_workspace,
                                thumbnails);
        auto* layout = new QVBoxLayout(&menu);
        layout->addWidget(preview.thumbnail());
        menu.show();
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QVERIFY(!preview.thumbnail()->image().isNull());
        preview.loadThumbnail();
        enter(preview.thumbnail());
        QVERIFY(thumbnails.requests.isEmpty());
        QVERIFY(!preview.panel());

        // Back again before the next opening: now it is asked for.
        QFile file(m_folder.filePath(u"gone.pdf"_s));
        // An empty file is enough, because only its existence changes. The same preview object
        // must notice it on the next load.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        preview.loadThumbnail();
        QCOMPARE(thumbnails.requests.size(), 1);
    }
};

// Widgets need the QApplication this macro creates. The moc include below is required because the
// Q_OBJECT class is defined in a source file.
QTEST_MAIN(TransferPreviewTest)
#include "TransferPreviewTest.moc"

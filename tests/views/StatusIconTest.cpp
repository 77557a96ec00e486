#include "views/StatusIcon.h"
#include "support/MemoryTrayItem.h"
#include "support/MenuStores.h"
#include "support/TestClock.h"
#include "views/StatusFileDropView.h"
#include "views/SymbolicFrames.h"
#include "views/TransferMenu.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Mode = StatusIcon::Mode;

namespace {

QImage render(const QIcon& icon, int side, qreal ratio)
{
    QImage image(QSize(side, side) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, QRect(0, 0, side, side));
    painter.end();
    return image;
}

// Ink at a point of the 18 × 18 canvas (y up) in an image of `side` logical pixels.
int alphaAt(const QImage& image, double x, double y, int side)
{
    const double scale = image.width() / 18.0;
    Q_UNUSED(side);
    return qAlpha(image.pixel(int(x * scale), int((18 - y) * scale)));
}

} // namespace

class StatusIconTest : public QObject
{
    Q_OBJECT
private:
    TestClock clock;

private slots:
    void init() { Clock::setSystem(&clock); }
    void cleanup() { Clock::setSystem(nullptr); }

    void dashPhase_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("phase");
        QTest::newRow("start") << 0.0 << 0.0;
        QTest::newRow("0.3 s") << 0.3 << -1.8;
        QTest::newRow("0.7 s wraps") << 0.7 << -0.4;
    }

    void dashPhase()
    {
        QFETCH(double, t);
        QFETCH(double, phase);
        QVERIFY(qAbs(StatusIcon::dashPhase(t) - phase) < 1e-9);
    }

    void doneFrame_data()
    {
        QTest::addColumn<double>("p");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("dot");
        QTest::addColumn<double>("offset");
        QTest::newRow("start") << 0.0 << 0.75 << 1.6 << 5.0;
        QTest::newRow("half, capped overshoot") << 0.5 << 1.1 << 0.8 << 6.75;
        QTest::newRow("settled") << 1.0 << 1.0 << 0.0 << 0.0;
    }

    void doneFrame()
    {
        QFETCH(double, p);
        QFETCH(double, scale);
        QFETCH(double, dot);
        QFETCH(double, offset);
        const StatusIcon::DoneFrame frame = StatusIcon::doneFrame(p);
        QVERIFY(qAbs(frame.scale - scale) < 1e-9);
        QVERIFY(qAbs(frame.dotDiameter - dot) < 1e-9);
        QVERIFY(qAbs(frame.dotOffset - offset) < 1e-9);
    }

    // The idle face: the figure filled, eyes and smile cut out; crisp at twice the pixels.
    void idleFigureAtAnyRatio_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("1x") << qreal(1);
        QTest::newRow("2x") << qreal(2);
    }

    void idleFigureAtAnyRatio()
    {
        QFETCH(qreal, ratio);
        MemoryTrayItem tray;
        StatusIcon icon(&tray, clock);
        const QImage image = render(tray.icon, 18, ratio);
        QCOMPARE(image.width(), int(18 * ratio));
        QCOMPARE(alphaAt(image, 3, 4.5, 18), 255);    // bottom tier
        QCOMPARE(alphaAt(image, 9.5, 15.5, 18), 255); // tip
        QCOMPARE(alphaAt(image, 6.8, 8.3, 18), 0);    // an eye
        QCOMPARE(alphaAt(image, 0.3, 17, 18), 0);     // outside
    }

    void doneReturnsToIdleAndBusyInterrupts()
    {
        MemoryTrayItem tray;
        StatusIcon icon(&tray, clock);
        QSignalSpy modes(&icon, &StatusIcon::modeChanged);
        icon.start(Mode::done);
        QVERIFY(icon.isAnimating());
        clock.advance(1500ms);
        icon.tick();
        QCOMPARE(icon.mode(), Mode::done);

        // New activity within the done sequence goes busy at once, on its own clock.
        icon.start(Mode::busy);
        QCOMPARE(icon.mode(), Mode::busy);
        clock.advance(5000ms);
        icon.tick();
        QCOMPARE(icon.mode(), Mode::busy);

        icon.start(Mode::done);
        clock.advance(1600ms);
        icon.tick();
        QCOMPARE(icon.mode(), Mode::done);
        const int before = tray.iconChanges;
        clock.advance(1ms);
        icon.tick();
        QCOMPARE(icon.mode(), Mode::idle);
        QVERIFY(!icon.isAnimating());
        QCOMPARE(tray.iconChanges, before + 1);
        QCOMPARE(modes.last().first().value<Mode>(), Mode::idle);
    }

    // The frame rate follows what the tray host takes.
    void frameRate()
    {
        MemoryTrayItem sni(false);
        sni.frameRate = 10;
        StatusIcon slow(&sni, clock);
        QCOMPARE(slow.frameInterval(), 100);
        MemoryTrayItem xembed;
        StatusIcon fast(&xembed, clock);
        QCOMPARE(fast.frameInterval(), 33);
    }

    // Uploads and sends drive the icon the menu installs.
    void activityDrivesTheIcon()
    {
        MenuStores stores;
        MemoryTrayItem tray;
        TransferMenu menu(*stores.transfers, stores.updates, *stores.account, stores.pasteboard,
                          stores.workspace, stores.alerts);
        menu.install(&tray);
        StatusIcon* icon = menu.icon();
        QCOMPARE(icon->mode(), Mode::idle);
        QCOMPARE(tray.toolTip, u"Velloq — Drop a file to share"_s);

        stores.transfers->setActive({u"a"_s});
        QCOMPARE(icon->mode(), Mode::busy);
        stores.account->setSending({{u"b@example.com"_s, 0.2}});
        stores.transfers->setActive({});
        QCOMPARE(icon->mode(), Mode::busy);
        stores.account->setSending({});
        QCOMPARE(icon->mode(), Mode::done);
        clock.advance(1700ms);
        icon->tick();
        QCOMPARE(icon->mode(), Mode::idle);
    }

    // The symbolic frames tray hosts look up by name are the drawing itself, and the copies
    // under integration/ (installed by packages) are up to date. VELLOQ_WRITE_ICONS=1 rewrites them.
    void symbolicFramesAreTheDrawing()
    {
        const QString themes = QStringLiteral(QT_TESTCASE_SOURCEDIR "/../../integration/icons");
        if (qEnvironmentVariableIntValue("VELLOQ_WRITE_ICONS"))
            QVERIFY(SymbolicFrames::install(themes));
        const QList<SymbolicFrames::Frame> frames = SymbolicFrames::all();
        QCOMPARE(frames.size(), 1 + SymbolicFrames::busyFrames + SymbolicFrames::doneFrames);
        QCOMPARE(frames.first().name, u"velloq-status-symbolic"_s);
        for (int i = 0; i < frames.size(); ++i) {
            const SymbolicFrames::Frame& frame = frames[i];
            QFile packaged(themes + u"/hicolor/symbolic/apps/"_s + frame.name + u".svg"_s);
            QVERIFY2(packaged.open(QIODevice::ReadOnly), qPrintable(packaged.fileName()));
            QVERIFY2(packaged.readAll() == SymbolicFrames::svg(frame.outline), qPrintable(frame.name));

            // Rendered from the SVG file as a host would, it covers what StatusIcon paints (but for
            // the antialiased edges of the thin dashes).
            std::function<void(QPainter&)> draw = StatusIcon::drawIdle;
            if (i > 0 && i <= SymbolicFrames::busyFrames)
                draw = [phase = SymbolicFrames::busyPhase(i - 1)](QPainter& p) {
                    StatusIcon::drawBusy(p, phase);
                };
            else if (i > SymbolicFrames::busyFrames)
                draw = [progress = SymbolicFrames::doneProgress(i - 1 - SymbolicFrames::busyFrames)](
                           QPainter& p) { StatusIcon::drawDone(p, progress); };
            const QImage drawn = render(StatusIcon::image(draw, Qt::black), 36, 1);
            const QImage file = render(QIcon(packaged.fileName()), 36, 1);
            int inked = 0;
            int differ = 0;
            for (int y = 0; y < 36; ++y) {
                for (int x = 0; x < 36; ++x) {
                    const bool a = qAlpha(drawn.pixel(x, y)) > 127;
                    const bool b = qAlpha(file.pixel(x, y)) > 127;
                    inked += a;
                    differ += a != b;
                }
            }
            QVERIFY2(inked > 40 && differ * 10 < inked,
                     qPrintable(u"%1: %2 of %3 pixels differ"_s.arg(frame.name).arg(differ).arg(inked)));
        }
    }

    // Hosts that tint named icons get the frames by name, the drawing behind as fallback.
    void namedFramesFollowTheAnimation()
    {
        QTemporaryDir themes;
        QVERIFY(SymbolicFrames::install(themes.path()));
        const QStringList searched = QIcon::themeSearchPaths();
        QIcon::setThemeSearchPaths(QStringList{themes.path()} + searched);
        if (QIcon::themeName().isEmpty())
            QIcon::setThemeName(u"hicolor"_s);
        MemoryTrayItem tray;
        tray.tintsNamed = true;
        StatusIcon icon(&tray, clock);
        QCOMPARE(tray.icon.name(), u"velloq-status-symbolic"_s);
        icon.start(Mode::busy);
        QCOMPARE(tray.icon.name(), SymbolicFrames::busyName(0));
        clock.advance(300ms);
        icon.tick();
        QCOMPARE(icon.currentName(), SymbolicFrames::busyName(SymbolicFrames::busyFrame(0.3)));
        QVERIFY(icon.currentName() != SymbolicFrames::busyName(0));
        QCOMPARE(tray.icon.name(), icon.currentName());
        icon.start(Mode::done);
        clock.advance(1000ms);
        icon.tick();
        QCOMPARE(tray.icon.name(), SymbolicFrames::doneName(SymbolicFrames::doneFrames - 1));
        QIcon::setThemeSearchPaths(searched);
    }

    void drops_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<Qt::DropActions>("actions");
        // Taken and handed on; highlighted only where it will be shared.
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("highlighted");
        const Qt::DropActions copy = Qt::CopyAction | Qt::MoveAction;
        QTest::newRow("one file") << QStringList{u"a.txt"_s} << copy << true << true;
        QTest::newRow("link to a file") << QStringList{u"link"_s} << copy << true << true;
        QTest::newRow("two files") << QStringList{u"a.txt"_s, u"b.txt"_s} << copy << false << false;
        // Taken without the highlight, so the store can say why it is not shared.
        QTest::newRow("a folder") << QStringList{u"folder"_s} << copy << true << false;
        QTest::newRow("a web link") << QStringList{u"https://example.com/a.txt"_s} << copy << false << false;
        QTest::newRow("move only") << QStringList{u"a.txt"_s} << Qt::DropActions(Qt::MoveAction) << false
                                   << false;
        QTest::newRow("link only") << QStringList{u"a.txt"_s} << Qt::DropActions(Qt::LinkAction) << false
                                   << false;
    }

    void drops()
    {
        QFETCH(QStringList, entries);
        QFETCH(Qt::DropActions, actions);
        QFETCH(bool, accepted);
        QFETCH(bool, highlighted);
        QTemporaryDir dir;
        QFile(dir.filePath(u"a.txt"_s)).open(QIODevice::WriteOnly);
        QFile(dir.filePath(u"b.txt"_s)).open(QIODevice::WriteOnly);
        QDir(dir.path()).mkdir(u"folder"_s);
        QFile::link(dir.filePath(u"a.txt"_s), dir.filePath(u"link"_s));
        QList<QUrl> urls;
        for (const QString& entry : entries)
            urls.append(entry.contains(u"://"_s) ? QUrl(entry) : QUrl::fromLocalFile(dir.filePath(entry)));
        QMimeData data;
        data.setUrls(urls);

        MemoryTrayItem tray;
        StatusFileDropView view(&tray);
        QList<QUrl> dropped;
        view.onDrop = [&](const QUrl& url) { dropped.append(url); };
        QWidget* target = tray.dropTarget();

        QDragEnterEvent enter(QPoint(5, 5), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        QCOMPARE(tray.highlighted, highlighted);

        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
        QVERIFY(!tray.highlighted);

        // Qt hands a drop only to the target of a running drag; give it straight to the filter.
        QDropEvent drop(QPointF(5, 5), actions, &data, Qt::LeftButton, Qt::NoModifier);
        static_cast<QObject&>(view).eventFilter(target, &drop);
        QVERIFY(!tray.highlighted);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(dropped, accepted ? QList<QUrl>{urls.first()} : QList<QUrl>{});
    }
};

QTEST_MAIN(StatusIconTest)
#include "StatusIconTest.moc"

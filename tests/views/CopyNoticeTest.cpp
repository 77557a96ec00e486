/*
 * Checks the banner shown after a copy: how long it stays, where it sits, that clicks and focus
 * pass it by, and how it is painted. ManualClock replaces real time, so the three seconds are
 * tested to the millisecond without waiting. The other checks use a real X server: xdotool clicks,
 * xprop announces a panel, and pixels are read from screen grabs. Without X the whole class is
 * skipped in initTestCase(), and a test whose tool is missing skips itself.
 */
#include "views/CopyNotice.h"
#include "core/CancelToken.h"
#include "core/Cancelled.h"
#include "platform/x11/WorkArea.h"
#include "services/Clock.h"
#include "support/Screenshots.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <coroutine>

using namespace std::chrono_literals;

// Time moves only when the test says so. Sleepers resume inside advance(): a queued
// wake-up could arrive after a second advance() and resume a finished sleep.
class ManualClock : public QObject, public Clock
{
    Q_OBJECT
public:
    qint64 now() const override { return m_now; }
    QCoro::Task<> sleep(std::chrono::milliseconds duration, CancelToken* token = nullptr) override
    {
        // Fixed when the sleep begins: three seconds started at 1000 end at 4000, however many
        // steps the clock takes to get there.
        const qint64 deadline = m_now + duration.count();
        // The token may be destroyed during the sleep. The pointer then turns null, and the sleep
        // runs on to its deadline as if it had no token.
        QPointer<CancelToken> guard(token);
        // An advance wakes the sleepers whether or not their time has come, so those that are
        // early go back to waiting. A duration of zero does not suspend at all.
        while (m_now < deadline) {
            // Looked at before each wait, so a token cancelled during the sleep takes effect at
            // the next advance(), not at the moment of cancelling.
            if (guard && guard->isCancelled())
                throw Cancelled();
            co_await Advance{*this};
        }
        // The loop ends without looking at the token once the deadline is reached, so it is
        // checked here as well.
        if (guard)
            guard->check();
    }
    void advance(std::chrono::milliseconds by)
    {
        // The time has to move before the signal, because sleepers compare it with their deadline
        // while the signal is being emitted.
        m_now += by.count();
        emit advanced();
        // Lets events queued by the resumed sleepers run, so the test sees their effect as soon as
        // advance() returns.
        QCoreApplication::processEvents();
    }

signals:
    void advanced();

private:
    // Awaitable for a single step of the clock: it suspends unconditionally and resumes at the
    // next advanced().
    struct Advance
    {
        ManualClock& clock;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter)
        {
            // Single-shot, because a coroutine handle may be resumed just once for each
            // suspension. A sleeper that waits again connects anew during the emission, and Qt
            // leaves such connections out until the next emit, so one advance() cannot loop.
            QObject::connect(
                &clock, &ManualClock::advanced, &clock, [waiter] { waiter.resume(); },
                Qt::SingleShotConnection);
        }
        void await_resume() const noexcept {}
    };

    qint64 m_now = 0;
};

// A plain window under the banner that counts the clicks reaching it.
class Catcher : public QWidget
{
public:
    int clicks = 0;

protected:
    // Counts presses and ignores releases, so a full click adds one.
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

class CopyNoticeTest : public QObject
{
    Q_OBJECT
private:
    static void exposed(QWidget* widget) { QVERIFY(QTest::qWaitForWindowExposed(widget)); }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("The banner's placement and input pass-through need an X server (run under "
                  "scripts/test-env)");
    }

    void newNoticeReplacesAndRestartsItsThreeSeconds()
    {
        // Declared before the notice, which holds on to it and must be destroyed first.
        ManualClock clock;
        CopyNotice notice(clock);
        notice.show(QStringLiteral("Link copied"), QStringLiteral("first.txt"),
                    QLatin1String(CopyNotice::success));
        QWidget* panel = notice.panel();
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->accessibleName(), QStringLiteral("Link copied. first.txt"));

        clock.advance(1s);
        notice.show(QStringLiteral("Copy failed"), QStringLiteral("second.txt"),
                    QStringLiteral("exclamationmark.triangle.fill"));
        QCOMPARE(panel->accessibleName(), QStringLiteral("Copy failed. second.txt"));
        // The first notice's three seconds are over; the second's are not.
        clock.advance(2500ms);
        // The clock is at 3500: the first notice would have ended at 3000, the second, shown at
        // 1000, ends at 4000.
        QVERIFY(panel->isVisible());
        clock.advance(500ms);
        QVERIFY(!panel->isVisible());

        // Shown again after hiding, for its own full three seconds.
        notice.show(QStringLiteral("Link copied"), QStringLiteral("third.txt"),
                    QLatin1String(CopyNotice::success));
        QVERIFY(panel->isVisible());
        clock.advance(2999ms);
        // Shown at 4000, the third notice is due to go at 7000; 6999 is the last millisecond it is
        // visible.
        QVERIFY(panel->isVisible());
        clock.advance(1ms);
        QVERIFY(!panel->isVisible());
    }

    void sitsTopRightNeverTakingFocusOrClicks()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen->availableGeometry();
        Catcher catcher;
        catcher.setWindowTitle(QStringLiteral("catcher"));
        // Placed in the top right corner so that it lies under the middle of the banner, where the
        // click will go.
        catcher.setGeometry(area.right() - 500, area.top() + 40, 480, 200);
        catcher.show();
        catcher.activateWindow();
        exposed(&catcher);
        // The catcher must be active beforehand, or the later checks could not show that the
        // banner left the focus alone.
        QTRY_VERIFY(QApplication::activeWindow() == &catcher);

        ManualClock clock;
        CopyNotice notice(clock);
        QCursor::setPos(area.center());
        notice.show(QStringLiteral("Link copied"), QStringLiteral("report.pdf"),
                    QLatin1String(CopyNotice::success));
        exposed(notice.panel());
        // Computed from x plus width, since QRect::right() is one less than that sum.
        QCOMPARE(notice.panel()->frameGeometry(),
                 QRect(area.x() + area.width() - CopyNotice::width - CopyNotice::margin,
                       area.y() + CopyNotice::margin, CopyNotice::width, CopyNotice::height));
        QCOMPARE(QApplication::activeWindow(), &catcher);

        // A real click through the X server on the banner lands on the window below it.
        const QPoint middle = notice.panel()->frameGeometry().center();
        // QTest's own mouse events go straight to a chosen widget; a click made outside Qt lets
        // the X server decide which window receives it.
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(middle.x()), QString::number(middle.y()),
                       QStringLiteral("click"), QStringLiteral("1")});
        if (!xdotool.waitForFinished(10000) || xdotool.exitCode() != 0)
            QSKIP("xdotool is not available");
        QTRY_COMPARE(catcher.clicks, 1);
        QVERIFY(notice.panel()->isVisible());
        QCOMPARE(QApplication::activeWindow(), &catcher);
    }

    // The window manager's work area, not Qt's idea of it, keeps the banner off the panels.
    void placedInsideTheWorkArea_data()
    {
        QTest::addColumn<QRect>("workArea"); // device pixels
        QTest::addColumn<QRect>("geometry"); // logical
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QRect>("free");
        QTest::newRow("panel on top")
            << QRect(0, 32, 1280, 768) << QRect(0, 0, 1280, 800) << 1.0 << QRect(0, 32, 1280, 768);
        // Device pixels are divided by the ratio: 64 becomes 32 and 736 becomes 368.
        QTest::newRow("panel on top at 2x")
            << QRect(0, 64, 1280, 736) << QRect(0, 0, 640, 400) << 2.0 << QRect(0, 32, 640, 368);
        // The top edge at 33 / 2 = 16.5 goes up to 17, so the banner cannot overlap half a pixel
        // of the panel; the bottom stays at 400, which leaves 383.
        QTest::newRow("odd pixels round inwards")
            << QRect(0, 33, 1280, 767) << QRect(0, 0, 640, 400) << 2.0 << QRect(0, 17, 640, 383);
        // The work area spans both monitors. Cut to the second one, it runs from 1280 to 3160,
        // 1880 wide, with 40 pixels left to the dock.
        QTest::newRow("second monitor, dock on the right")
            << QRect(0, 0, 3160, 1080) << QRect(1280, 0, 1920, 1080) << 1.0 << QRect(1280, 0, 1880, 1080);
        // With nothing in common between the two, the whole screen is used instead of an empty
        // rectangle.
        QTest::newRow("area off this screen")
            << QRect(0, 0, 100, 100) << QRect(1280, 0, 1920, 1080) << 1.0 << QRect(1280, 0, 1920, 1080);
    }

    void placedInsideTheWorkArea()
    {
        QFETCH(QRect, workArea);
        QFETCH(QRect, geometry);
        QFETCH(qreal, ratio);
        QTEST(WorkArea::within(workArea, geometry, ratio), "free");
    }

    void bannerKeepsOffAPanel()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect whole = screen->geometry();
        const int ratio = int(screen->devicePixelRatio());
        // True only for exit code 0. QProcess::execute() gives a negative value when the program
        // cannot start, so a missing xprop counts as failure too.
        const auto xprop = [](const QStringList& arguments) {
            return QProcess::execute(QStringLiteral("xprop"),
                                     QStringList{QStringLiteral("-root")} + arguments) == 0;
        };
        // A 48-pixel panel along the top, as a desktop's panel reserves it.
        if (!xprop({QStringLiteral("-f"), QStringLiteral("_NET_WORKAREA"), QStringLiteral("32c"),
                    QStringLiteral("-set"), QStringLiteral("_NET_WORKAREA"),
                    QStringLiteral("0,%1,%2,%3")
                        .arg(48 * ratio)
                        .arg(whole.width() * ratio)
                        .arg((whole.height() - 48) * ratio)}))
            QSKIP("xprop is not available");
        // The property sits on the root window and would outlast this test. The guard also removes
        // it when a failed check returns early.
        const auto restore = qScopeGuard([&] {
            xprop({QStringLiteral("-remove"), QStringLiteral("_NET_WORKAREA")});
        });
        // Written in device pixels but read back in logical ones: at a ratio of 2 the panel is
        // announced as 96 and must come back as 48.
        QCOMPARE(WorkArea::of(*screen),
                 std::optional(QRect(whole.x(), 48, whole.width(), whole.height() - 48)));
        ManualClock clock;
        CopyNotice notice(clock);
        QCursor::setPos(whole.center());
        notice.show(QStringLiteral("Link copied"), QStringLiteral("report.pdf"),
                    QLatin1String(CopyNotice::success));
        exposed(notice.panel());
        QCOMPARE(notice.panel()->frameGeometry().top(), 48 + CopyNotice::margin);
        QCOMPARE(notice.panel()->frameGeometry().right(), whole.right() - CopyNotice::margin);
    }

    void symbolColour_data()
    {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("green");
        QTest::newRow("success") << QStringLiteral("checkmark.circle.fill") << true;
        QTest::newRow("warning") << QStringLiteral("exclamationmark.triangle.fill") << false;
        QTest::newRow("any other") << QStringLiteral("xmark.octagon") << false;
        // Without ".fill" the name must not count as success, so a match on the beginning of the
        // name would fail here.
        QTest::newRow("near miss") << QStringLiteral("checkmark.circle") << false;
    }

    void symbolColour()
    {
        QFETCH(QString, symbol);
        QFETCH(bool, green);
        // A black backdrop shows whether the panel paints opaque without a compositor.
        QWidget backdrop(nullptr, Qt::FramelessWindowHint);
        backdrop.setStyleSheet(QStringLiteral("background: black"));
        backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
        backdrop.show();
        exposed(&backdrop);

        ManualClock clock;
        CopyNotice notice(clock);
        notice.show(
            QStringLiteral("Link copied"),
            QStringLiteral("A long message that goes on well past the two lines the banner has room for, "
                           "so that its end must be cut off with an ellipsis"),
            symbol);
        exposed(notice.panel());
        // The X server shows the freshly mapped window once it has painted.
        QImage shot;
        // Takes a new picture at each poll and leaves the last one in shot, which the colour
        // checks below go on to use.
        const auto painted = [&] {
            shot = Screenshots::grab(notice.panel()->frameGeometry());
            // The right margin: panel background, never text.
            return qGray(shot.pixel(CopyNotice::width - 8, CopyNotice::height / 2)) > 100;
        };
        QTRY_VERIFY_WITH_TIMEOUT(painted(), 10000);
        Screenshots::save(shot, QStringLiteral("CopyNotice-%1")
                                    .arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-')));

        // One pixel that has to lie on the symbol; moving or resizing the symbol means choosing
        // this point again.
        const QColor mark = shot.pixelColor(22, 42);
        // Ranges instead of exact colours leave room for smoothing: strong green with little red
        // for success, otherwise an orange with high red, middling green and little blue.
        if (green)
            QVERIFY2(mark.green() > 150 && mark.red() < 120, qPrintable(mark.name()));
        else
            QVERIFY2(mark.red() > 200 && mark.green() > 100 && mark.green() < 200 && mark.blue() < 80,
                     qPrintable(mark.name()));
        // Opaque inside, the backdrop outside the rounded corner.
        QVERIFY(qGray(shot.pixel(CopyNotice::width / 2, 4)) > 100);
        // The outermost corner pixel lies outside the rounding, so the black backdrop must show
        // through there unchanged.
        QCOMPARE(shot.pixelColor(0, 0), QColor(Qt::black));
    }
};

QTEST_MAIN(CopyNoticeTest)
#include "CopyNoticeTest.moc"

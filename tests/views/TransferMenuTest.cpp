#include "views/TransferMenu.h"
#include "core/MenuName.h"
#include "platform/x11/XEmbedTrayItem.h"
#include "support/MemoryTrayItem.h"
#include "support/MenuStores.h"
#include "support/Screenshots.h"
#include "support/ServerProcess.h"
#include "support/TestClock.h"
#include "support/Themes.h"
#include "views/ExchangeItem.h"
#include "views/UploadProgressView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidgetAction>

using namespace Qt::StringLiterals;

namespace {

const QString ann = u"ann@example.com"_s;
const QString bob = u"bob@example.com"_s;
const QString cy = u"cy@example.com"_s;
const QString dee = u"dee@example.com"_s;

// The visible items, one line each: "-" a separator, "(title)" disabled, "title >" with a
// submenu, "[title]" a custom row, then the shortcut.
QStringList describe(const QMenu* menu)
{
    QStringList lines;
    for (QAction* item : menu->actions()) {
        if (!item->isVisible())
            continue;
        if (item->isSeparator()) {
            lines.append(u"-"_s);
            continue;
        }
        QString line = item->text().replace(u"&&"_s, u"&"_s);
        if (qobject_cast<QWidgetAction*>(item))
            line = u"["_s + line.section(u',', 0, 0) + u"]"_s;
        else if (!item->isEnabled())
            line = u"("_s + line + u")"_s;
        if (item->menu())
            line += u" >"_s;
        if (!item->shortcut().isEmpty())
            line += u" "_s + item->shortcut().toString();
        lines.append(line);
    }
    return lines;
}

QAction* find(const QMenu* menu, const QString& text)
{
    for (QAction* item : menu->actions()) {
        if (item->text().replace(u"&&"_s, u"&"_s).startsWith(text))
            return item;
    }
    return nullptr;
}

QList<Transfer> uploads(int count, const QString& prefix = u"file"_s)
{
    QList<Transfer> list;
    for (int i = 0; i < count; ++i)
        list.append(
            MenuStores::transfer(prefix + QString::number(i), prefix + QString::number(i) + u".txt"_s));
    return list;
}

struct Fixture
{
    MenuStores stores;
    MemoryTrayItem tray{true};
    TransferMenu menu{*stores.transfers, stores.updates,   *stores.account,
                      stores.pasteboard, stores.workspace, stores.alerts};
    Fixture() { menu.install(&tray); }
    QStringList rebuilt()
    {
        menu.menuNeedsUpdate();
        return describe(menu.menu());
    }
};

// "-dark" and "@2x" as the session asks, for the screenshots' names.
QString variant(bool dark)
{
    QString suffix = dark ? u"-dark"_s : QString();
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    if (ratio > 1)
        suffix += u"@%1x"_s.arg(ratio);
    return suffix;
}

void clickAt(const QPoint& logical)
{
    const QPoint point = logical * QGuiApplication::primaryScreen()->devicePixelRatio();
    QProcess::execute(u"xdotool"_s, {u"mousemove"_s, QString::number(point.x()), QString::number(point.y()),
                                     u"click"_s, u"1"_s});
}

// The seeded menu of the screenshots: signed out, two pinned and three recent uploads, one
// running, an update waiting.
void seedSignedOut(MenuStores& stores)
{
    QList<Transfer> recent{
        MenuStores::transfer(u"r1"_s, u"Holiday photos 2026 – the whole family at the lake.zip"_s, false,
                             48'200'000, 19'700'000),
        MenuStores::transfer(u"r2"_s, u"Quarterly report Q3.pdf"_s, true),
        MenuStores::transfer(u"r3"_s, u"design-mockups-v7.sketch"_s),
        MenuStores::transfer(u"r4"_s, u"Tom & Jerry – notes.txt"_s, true),
        MenuStores::transfer(u"r5"_s, u"screenshot 2026-12-16 at 10.42.13.png"_s),
    };
    // Stopped at 29 % by the network.
    recent[2].size = 20'000'000;
    recent[2].offset = 5'800'000;
    recent[2].status = u"pending"_s;
    recent[2].error = u"Could not reach the server."_s;
    stores.transfers->setRecent(recent);
    stores.transfers->setActive({u"r1"_s});
    stores.updates.updateStaged(u"0.2.0"_s, [] {});
}

void seedSignedIn(MenuStores& stores)
{
    stores.transfers->setRecent({MenuStores::transfer(u"r1"_s, u"Quarterly report Q3.pdf"_s)});
    stores.account->setEmail(u"me@example.com"_s);
    stores.account->setContacts({{ann, u"active"_s, true},
                                 {bob, u"active"_s, false},
                                 {cy, u"incoming"_s, false},
                                 {dee, u"waiting"_s, false}});
    stores.account->setExchanges({
        MenuStores::exchange(ann, true, u"Meeting moved to 3 pm, room B"_s, {}, true, 300),
        MenuStores::exchange(ann, false, std::nullopt, {QUrl::fromLocalFile(u"/tmp/slides.pdf"_s)},
                             std::nullopt, 7200),
        MenuStores::exchange(ann, true, u"https://example.com/a-very-long-link/that/goes/on"_s, {}, false,
                             90000),
        MenuStores::exchange(ann, false, std::nullopt, {}, std::nullopt, 200000),
    });
    stores.account->setSending({{bob, 0.42}});
}

QRect unite(const QList<QWidget*>& windows)
{
    QRect area;
    for (QWidget* window : windows)
        area |= window->frameGeometry();
    return area.adjusted(-8, -8, 8, 8);
}

// The first column of a row's text in a picture of the row: the first ink after the icon,
// past a gap wider than any inside an icon, inside the menu's frame. -1 when there is none.
int textAfterIcon(const QImage& row)
{
    const QRgb background = row.pixel(row.width() - 6, row.height() / 2);
    const auto inked = [&](int x) {
        for (int y = row.height() / 4; y < row.height() * 3 / 4; ++y)
            if (row.pixel(x, y) != background)
                return true;
        return false;
    };
    const int gap = qRound(4 * row.devicePixelRatio());
    int x = 4;
    while (x < row.width() && !inked(x))
        ++x;
    for (int blank = 0; x < row.width(); ++x) {
        if (!inked(x))
            ++blank;
        else if (blank >= gap)
            return x;
        else
            blank = 0;
    }
    return -1;
}

const QStringList closing{u"-"_s, u"Share File…"_s, u"Settings… Ctrl+,"_s, u"Quit Velloq Ctrl+Q"_s};

} // namespace

class TransferMenuTest : public QObject
{
    Q_OBJECT
    ServerProcess m_server;
    QTemporaryDir m_files;

private slots:
    void initTestCase()
    {
        // The screenshots alone (TransferMenuTest2x) run without the service.
        if (qEnvironmentVariableIsEmpty("VELLOQ_SERVER_BIN"))
            return;
        // Small chunks, so that an upload takes many of them.
        QVERIFY2(m_server.start({u"--chunk-size"_s, u"1M"_s}), qPrintable(m_server.log()));
        // Before anything reads the service origin.
        qputenv("VELLOQ_SERVER", m_server.baseUrl().toString().toUtf8());
    }

    // A real upload that completes while the menu is open, then the next opening: the
    // progress row leaves with it, and nothing of it stays painted over the rows below.
    void progressRowLeavesWithItsUpload()
    {
        if (QGuiApplication::platformName() != u"xcb"_s)
            QSKIP("Needs an X server (run under scripts/test-env)");
        if (!m_server.isRunning())
            QSKIP("Needs velloq-server (VELLOQ_SERVER_BIN)");
        Fixture f;
        f.stores.transfers->setRecent({MenuStores::transfer(u"p"_s, u"Pinned report.pdf"_s, true)});
        QFile file(m_files.filePath(u"big-copy.bin"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray block(1024 * 1024, 'v');
        for (int i = 0; i < 48; ++i)
            file.write(block);
        file.close();

        QMenu* menu = f.menu.menu();
        menu->popup(QPoint(100, 100));
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 10000);
        f.stores.transfers->select(QUrl::fromLocalFile(file.fileName()));
        // The row comes with the upload, at the next tick of the open menu.
        QTRY_VERIFY_WITH_TIMEOUT(f.menu.progressView()->isVisible(), 10000);
        QVERIFY2(!f.stores.transfers->active().isEmpty(), "the upload ended before the row showed");
        QTRY_VERIFY_WITH_TIMEOUT(f.stores.transfers->active().isEmpty(), 120000);
        QCOMPARE(f.stores.transfers->recent().first().status, u"ready"_s);

        // Open: the next tick takes the row away (the other rows change at the next opening).
        QTRY_COMPARE_WITH_TIMEOUT(
            describe(menu).mid(0, 4),
            (QStringList{u"(Pinned)"_s, u"Pinned report.pdf"_s, u"-"_s, u"(Recent Uploads)"_s}), 2000);
        const auto nothingOver = [&](const QString& title) {
            QAction* row = find(menu, title);
            return row && menu->childAt(menu->actionGeometry(row).center()) == nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(nothingOver(u"Pinned"_s), 2000);
        menu->hide();

        // Opened again: the rows where they belong, nothing of the row painted over them.
        menu->popup(QPoint(100, 100));
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 10000);
        QTest::qWait(300);
        QCOMPARE(describe(menu).mid(0, 5), (QStringList{u"(Pinned)"_s, u"Pinned report.pdf"_s, u"-"_s,
                                                        u"(Recent Uploads)"_s, u"big-copy.bin"_s}));
        QVERIFY(!f.menu.progressView()->isVisible());
        for (const QString& title : {u"Pinned"_s, u"Pinned report.pdf"_s, u"Recent Uploads"_s})
            QVERIFY2(nothingOver(title), qPrintable(title));
        Screenshots::save(menu->grab().toImage(), u"TransferMenu-after-upload"_s);
        menu->hide();
    }

    void uploadRows_data()
    {
        QTest::addColumn<QList<Transfer>>("recent");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("no uploads") << QList<Transfer>{}
                                    << QStringList{u"(Recent Uploads)"_s,
                                                   u"(Drop a file on the Velloq icon)"_s} +
                                           closing;
        QList<Transfer> pinned = uploads(3);
        for (Transfer& t : pinned)
            t.pinned = true;
        QTest::newRow("all pinned") << pinned
                                    << QStringList{u"(Pinned)"_s,
                                                   u"file0.txt"_s,
                                                   u"file1.txt"_s,
                                                   u"file2.txt"_s,
                                                   u"-"_s,
                                                   u"(Recent Uploads)"_s,
                                                   u"(No unpinned uploads)"_s} +
                                           closing;

        // Twelve unpinned with two pinned among them: the first eight unpinned, every pinned.
        QList<Transfer> many = uploads(12);
        Transfer oldPin = MenuStores::transfer(u"p1"_s, u"old pin.txt"_s, true);
        Transfer newPin = MenuStores::transfer(u"p0"_s, u"new pin.txt"_s, true);
        many.insert(0, newPin);
        many.append(oldPin);
        QStringList rows{u"(Pinned)"_s, u"new pin.txt"_s, u"old pin.txt"_s, u"-"_s, u"(Recent Uploads)"_s};
        for (int i = 0; i < 8; ++i)
            rows.append(u"file%1.txt"_s.arg(i));
        // The rest are a click away.
        rows.append(u"All Uploads…"_s);
        QTest::newRow("twelve unpinned") << many << rows + closing;

        // Only an explicit true pins; the name keeps its ampersand, and is cut at 40 characters.
        Transfer explicitFalse = MenuStores::transfer(u"f"_s, u"Tom & Jerry.txt"_s);
        explicitFalse.pinned = false;
        Transfer longName = MenuStores::transfer(u"l"_s, QString(60, u'n') + u".pdf"_s);
        QTest::newRow("absent or false pinned")
            << QList<Transfer>{explicitFalse, longName}
            << QStringList{u"(Recent Uploads)"_s, u"Tom & Jerry.txt"_s,
                           MenuName::shortName(QString(60, u'n') + u".pdf"_s, 40)} +
                   closing;
    }

    void uploadRows()
    {
        QFETCH(QList<Transfer>, recent);
        QFETCH(QStringList, expected);
        Fixture f;
        f.stores.transfers->setRecent(recent);
        QCOMPARE(f.rebuilt(), expected);
    }

    // A row's details submenu is made when the row is first hovered, and lives as long as
    // the row's record stays the same.
    void detailsMenusLiveWhileTheirRecordIsUnchanged()
    {
        Fixture f;
        QList<Transfer> recent = uploads(3);
        f.stores.transfers->setRecent(recent);
        QHash<QString, QPointer<QMenu>> made;
        QStringList seen;
        f.menu.setDetailsMenuFactory([&](const Transfer& transfer, QWidget* parent) {
            seen.append(transfer.id + u":"_s + transfer.status);
            auto* details = new QMenu(parent);
            details->addAction(transfer.id);
            made.insert(transfer.id, details);
            return details;
        });
        QCOMPARE(f.rebuilt(),
                 (QStringList{u"(Recent Uploads)"_s, u"file0.txt >"_s, u"file1.txt >"_s, u"file2.txt >"_s} +
                  closing));
        QVERIFY(seen.isEmpty());
        const auto hover = [&](const QString& text) {
            QAction* row = find(f.menu.menu(), text);
            row->hover();
            return row->menu();
        };
        for (const QString& name : {u"file0"_s, u"file1"_s, u"file2"_s}) {
            QMenu* details = hover(name + u".txt"_s);
            QCOMPARE(details, made.value(name).data());
            QCOMPARE(details->actions().first()->text(), name);
        }
        hover(u"file0.txt"_s);
        QCOMPARE(seen, (QStringList{u"file0:ready"_s, u"file1:ready"_s, u"file2:ready"_s}));

        // file1 changes state and file2 leaves the history: only file0 keeps its submenu.
        recent[1].status = u"interrupted"_s;
        recent.removeLast();
        f.stores.transfers->setRecent(recent);
        QCOMPARE(f.rebuilt(),
                 (QStringList{u"(Recent Uploads)"_s, u"file0.txt >"_s, u"file1.txt >"_s} + closing));
        QVERIFY(made.value(u"file0"_s) && !made.value(u"file1"_s) && !made.value(u"file2"_s));
        QCOMPARE(hover(u"file0.txt"_s), made.value(u"file0"_s).data());
        hover(u"file1.txt"_s);
        QCOMPARE(seen.mid(3), QStringList{u"file1:interrupted"_s});

        // An expiry chosen for file0 (or learnt from its service) makes its submenu anew.
        recent[0].expiry = Share::Expiry{};
        recent[0].expiresAt = QDateTime::currentDateTimeUtc().addDays(7);
        recent[0].expiresAfter = 7 * 86400;
        f.stores.transfers->setRecent(recent);
        f.rebuilt();
        QVERIFY(!made.value(u"file0"_s) && made.value(u"file1"_s));
        hover(u"file0.txt"_s);
        QCOMPARE(seen.mid(4), QStringList{u"file0:ready"_s});
    }

    // Two records under one id (a history written by hand, or by an older version) each get a
    // row and their own details; only the first row is kept between openings.
    void recordsSharingAnIdEachGetTheirDetails()
    {
        Fixture f;
        QList<Transfer> recent = uploads(2);
        recent[1].id = recent[0].id;
        f.stores.transfers->setRecent(recent);
        QHash<QString, QPointer<QMenu>> made;
        f.menu.setDetailsMenuFactory([&](const Transfer& transfer, QWidget* parent) {
            auto* details = new QMenu(parent);
            details->addAction(transfer.source.fileName());
            made.insert(transfer.source.fileName(), details);
            return details;
        });
        QCOMPARE(f.rebuilt(),
                 (QStringList{u"(Recent Uploads)"_s, u"file0.txt >"_s, u"file1.txt >"_s} + closing));
        for (const QString& name : {u"file0.txt"_s, u"file1.txt"_s}) {
            QAction* row = find(f.menu.menu(), name);
            row->hover();
            QCOMPARE(describe(row->menu()), QStringList{name});
        }
        QAction* first = find(f.menu.menu(), u"file0.txt"_s);
        QPointer<QAction> second = find(f.menu.menu(), u"file1.txt"_s);

        f.rebuilt();
        QCOMPARE(find(f.menu.menu(), u"file0.txt"_s), first);
        QVERIFY(made.value(u"file0.txt"_s));
        QVERIFY(!second && !made.value(u"file1.txt"_s));
        QAction* again = find(f.menu.menu(), u"file1.txt"_s);
        again->hover();
        QCOMPARE(describe(again->menu()), QStringList{u"file1.txt"_s});
    }

    // A host that shows the exported menu reads every submenu without hovering a row.
    void detailsMenusComeWithTheRowsWhereTheMenuIsExported()
    {
        MenuStores stores;
        MemoryTrayItem sni(false);
        TransferMenu menu(*stores.transfers, stores.updates, *stores.account, stores.pasteboard,
                          stores.workspace, stores.alerts);
        menu.install(&sni);
        stores.transfers->setRecent(uploads(2));
        menu.setDetailsMenuFactory([](const Transfer& transfer, QWidget* parent) {
            auto* details = new QMenu(parent);
            details->addAction(transfer.id);
            return details;
        });
        menu.menuNeedsUpdate();
        for (const QString& name : {u"file0"_s, u"file1"_s})
            QCOMPARE(describe(find(menu.menu(), name + u".txt"_s)->menu()), QStringList{name});
    }

    // Rows are kept between openings; one whose record changed shows what it is now.
    void changedRecordsShowAfresh_data()
    {
        QTest::addColumn<QList<Transfer>>("before");
        QTest::addColumn<QList<Transfer>>("after");
        QTest::addColumn<QStringList>("expected");
        const QList<Transfer> three = uploads(3);
        QList<Transfer> renamed = three;
        renamed[1].source = QUrl::fromLocalFile(u"/home/user/renamed & moved.txt"_s);
        QTest::newRow("renamed") << three << renamed
                                 << QStringList{u"(Recent Uploads)"_s, u"file0.txt"_s,
                                                u"renamed & moved.txt"_s, u"file2.txt"_s} +
                                        closing;
        QList<Transfer> pinned = three;
        pinned[2].pinned = true;
        QTest::newRow("pinned") << three << pinned
                                << QStringList{u"(Pinned)"_s,         u"file2.txt"_s, u"-"_s,
                                               u"(Recent Uploads)"_s, u"file0.txt"_s, u"file1.txt"_s} +
                                       closing;
        QList<Transfer> newer = uploads(9, u"new"_s).mid(0, 1) + three;
        QTest::newRow("new upload on top") << three << newer
                                           << QStringList{u"(Recent Uploads)"_s, u"new0.txt"_s,
                                                          u"file0.txt"_s, u"file1.txt"_s, u"file2.txt"_s} +
                                                  closing;
        QList<Transfer> swapped{three[2], three[0], three[1]};
        QTest::newRow("reordered") << three << swapped
                                   << QStringList{u"(Recent Uploads)"_s, u"file2.txt"_s, u"file0.txt"_s,
                                                  u"file1.txt"_s} +
                                          closing;
        QTest::newRow("all gone") << three << QList<Transfer>{}
                                  << QStringList{u"(Recent Uploads)"_s,
                                                 u"(Drop a file on the Velloq icon)"_s} +
                                         closing;
    }

    void changedRecordsShowAfresh()
    {
        QFETCH(QList<Transfer>, before);
        QFETCH(QList<Transfer>, after);
        QFETCH(QStringList, expected);
        Fixture f;
        f.stores.transfers->setRecent(before);
        f.rebuilt();
        f.stores.transfers->setRecent(after);
        QCOMPARE(f.rebuilt(), expected);
        // The same again from scratch.
        Fixture fresh;
        fresh.stores.transfers->setRecent(after);
        QCOMPARE(fresh.rebuilt(), expected);
    }

    // An exchange delivered, or a send started, between two openings shows in the submenu.
    void changedExchangesShowAfresh()
    {
        Fixture f;
        f.stores.account->setEmail(u"me@example.com"_s);
        f.stores.account->setContacts({{ann, u"active"_s, true}});
        Exchange sent = MenuStores::exchange(ann, true, u"Hello"_s, {}, false);
        f.stores.account->setExchanges({sent});
        const auto submenu = [&] {
            f.rebuilt();
            QMenu* menu = find(f.menu.menu(), ann)->menu();
            emit menu->aboutToShow();
            return menu;
        };
        // Green when delivered, grey while waiting.
        const auto green = [](QMenu* menu) {
            auto* action = qobject_cast<QWidgetAction*>(menu->actions().at(2));
            const QColor check = *qobject_cast<ExchangeItem*>(action->defaultWidget())->content().check;
            return check.green() > check.red() + 60;
        };
        QMenu* first = submenu();
        QVERIFY(!green(first));
        QCOMPARE(describe(first).first(), u"Send Clipboard"_s);
        sent.delivered = true;
        f.stores.account->setExchanges({sent});
        f.stores.account->setSending({{ann, 0.25}});
        QMenu* second = submenu();
        QCOMPARE(describe(second).first(), u"Cancel Sending (25%)"_s);
        QVERIFY(green(second));
    }

    void progressRow()
    {
        Fixture f;
        Transfer newer = MenuStores::transfer(u"n"_s, u"newer.bin"_s, false, 3'000'000, 1'500'000);
        Transfer older = MenuStores::transfer(u"o"_s, u"older.bin"_s, false, 10, 1);
        f.stores.transfers->setRecent({newer, older, MenuStores::transfer(u"d"_s, u"done.txt"_s)});
        f.stores.transfers->setActive({u"o"_s, u"n"_s});
        QCOMPARE(f.rebuilt().mid(0, 3),
                 (QStringList{u"[Uploading newer.bin]"_s, u"-"_s, u"(Recent Uploads)"_s}));
        UploadProgressView* view = f.menu.progressView();
        QCOMPARE(view->shown(), u"n"_s);
        QCOMPARE(view->barValue(), 0.5);
        QCOMPARE(view->detailText(), u"50 % · 1.5 MB of 3.0 MB · 1 more"_s);
        QCOMPARE(view->accessibleName(), view->nameText() + u", "_s + view->detailText());

        // Both end while the menu is open: the next tick hides the row and its separator.
        f.menu.menu()->popup(QPoint(100, 100));
        f.stores.transfers->setActive({});
        QTRY_COMPARE_WITH_TIMEOUT(describe(f.menu.menu()).first(), u"(Recent Uploads)"_s, 2000);
        f.menu.menu()->hide();
    }

    void progressDetail_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("others");
        QTest::addColumn<QString>("expected");
        QTest::newRow("half") << qint64(1'500'000) << qint64(3'000'000) << 0 << u"50 % · 1.5 MB of 3.0 MB"_s;
        QTest::newRow("never rounds up")
            << qint64(999) << qint64(1000) << 0 << u"99 % · 999 bytes of 1.0 kB"_s;
        QTest::newRow("29 percent exactly")
            << qint64(29) << qint64(100) << 0 << u"29 % · 29 bytes of 100 bytes"_s;
        QTest::newRow("two more") << qint64(0) << qint64(10) << 2 << u"0 % · 0 bytes of 10 bytes · 2 more"_s;
        QTest::newRow("empty file") << qint64(0) << qint64(0) << 0 << u"0 % · 0 bytes of 0 bytes"_s;
    }

    // The rate and time left come from the command line's estimator, once it knows them.
    void progressRate_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("stalled");
        QTest::addColumn<QString>("expected");
        QTest::newRow("not known yet") << 0.0 << false << u"40 % · 19.7 MB of 48.2 MB · 1 more"_s;
        QTest::newRow("seconds") << 2'100'000.0 << false
                                 << u"40 % · 19.7 MB of 48.2 MB · 2.1 MB/s · 14 s left · 1 more"_s;
        QTest::newRow("minutes") << 100'000.0 << false
                                 << u"40 % · 19.7 MB of 48.2 MB · 100.0 kB/s · 4:45 left · 1 more"_s;
        QTest::newRow("stalled") << 2'100'000.0 << true
                                 << u"40 % · 19.7 MB of 48.2 MB · waiting for the server… · 1 more"_s;
    }

    // The store's progress feeds the estimate whether or not the menu is open.
    void progressRowFollowsTheRate()
    {
        TestClock clock;
        Clock::setSystem(&clock);
        const auto restore = qScopeGuard([] { Clock::setSystem(nullptr); });
        Fixture f;
        Transfer t = MenuStores::transfer(u"r"_s, u"big.bin"_s, false, 48'200'000, 0);
        f.stores.transfers->setRecent({t});
        f.stores.transfers->setActive({u"r"_s});
        for (int second = 1; second <= 4; ++second) {
            clock.advance(std::chrono::seconds(1));
            t.offset = second * 2'100'000;
            f.stores.transfers->setRecent({t});
            emit f.stores.transfers->transferChanged(u"r"_s);
        }
        f.rebuilt();
        QCOMPARE(f.menu.progressView()->detailText(), u"17 % · 8.4 MB of 48.2 MB · 2.1 MB/s · 19 s left"_s);
        clock.advance(std::chrono::seconds(5));
        f.menu.refreshProgress();
        QCOMPARE(f.menu.progressView()->detailText(),
                 u"17 % · 8.4 MB of 48.2 MB · waiting for the server…"_s);
    }

    void progressRate()
    {
        QFETCH(double, rate);
        QFETCH(bool, stalled);
        QFETCH(QString, expected);
        QCOMPARE(UploadProgressView::detail(19'700'000, 48'200'000, 1, rate, stalled), expected);
    }

    void progressDetail()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, size);
        QFETCH(int, others);
        QFETCH(QString, expected);
        QCOMPARE(UploadProgressView::detail(offset, size, others), expected);
    }

    void progressCancelStopsTheShownUploadAndCloses()
    {
        UploadProgressView view;
        QStringList cancelled;
        view.onCancel = [&](const QString& id) { cancelled.append(id); };
        view.cancel();
        QVERIFY(cancelled.isEmpty());
        view.show(MenuStores::transfer(u"x"_s, QString(46, u'p') + u".txt"_s, false, 10, 5), 0);
        QCOMPARE(view.nameText(),
                 u"Uploading "_s + QString(18, u'p') + u"…"_s + QString(11, u'p') + u".txt"_s);
        view.cancel();
        QCOMPARE(cancelled, QStringList{u"x"_s});

        Fixture f;
        f.stores.transfers->setRecent({MenuStores::transfer(u"r"_s, u"r.bin"_s, false, 10, 5)});
        f.stores.transfers->setActive({u"r"_s});
        f.menu.menu()->popup(QPoint(100, 100));
        QVERIFY(f.menu.menu()->isVisible());
        f.menu.progressView()->cancel();
        QVERIFY(!f.menu.menu()->isVisible());
        QVERIFY(f.stores.transfers->recent().isEmpty());
    }

    void updateItem()
    {
        Fixture f;
        QCOMPARE(f.rebuilt(),
                 (QStringList{u"(Recent Uploads)"_s, u"(Drop a file on the Velloq icon)"_s} + closing));
        int installs = 0;
        f.stores.updates.updateStaged(u"2.1"_s, [&] { ++installs; });
        QCOMPARE(f.rebuilt().mid(2), (QStringList{u"-"_s, u"Restart to Update to 2.1"_s, u"Share File…"_s,
                                                  u"Settings… Ctrl+,"_s, u"Quit Velloq Ctrl+Q"_s}));
        find(f.menu.menu(), u"Restart to Update"_s)->trigger();
        QCOMPARE(installs, 1);
    }

    // "Share File…" is on every tray's menu; where drops cannot reach the icon, the texts that
    // would ask for one point to it instead.
    void shareFileOnEveryTray_data()
    {
        QTest::addColumn<bool>("drops");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<QString>("tip");
        QTest::newRow("XEmbed") << true << u"(Drop a file on the Velloq icon)"_s
                                << u"Velloq — Drop a file to share"_s;
        QTest::newRow("StatusNotifierItem") << false << u"(Choose Share File… to share a file)"_s
                                            << u"Velloq — Choose Share File… to share a file"_s;
    }

    void shareFileOnEveryTray()
    {
        QFETCH(bool, drops);
        MenuStores stores;
        MemoryTrayItem tray(drops);
        TransferMenu menu(*stores.transfers, stores.updates, *stores.account, stores.pasteboard,
                          stores.workspace, stores.alerts);
        menu.install(&tray);
        menu.menuNeedsUpdate();
        QCOMPARE(menu.takesDrops(), drops);
        QFETCH(QString, placeholder);
        QCOMPARE(describe(menu.menu()), (QStringList{u"(Recent Uploads)"_s, placeholder} + closing));
        QTEST(tray.toolTip, "tip");
        QCOMPARE(TransferMenu::toolTip(drops), tray.toolTip);
    }

    // The dialog opens at home the first time, then where the last shared file was, and
    // says what its button does.
    void shareFileDialogRemembersTheFolder()
    {
        if (QGuiApplication::platformName() != u"xcb"_s)
            QSKIP("Needs an X server (run under scripts/test-env)");
        if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORMTHEME"))
            QSKIP("The desktop's own file dialog cannot be driven from here");
        QSettings(u"Velloq"_s, u"Velloq"_s).remove(QLatin1String(TransferMenu::shareFileFolderKey));
        QTemporaryDir dir;
        const QString file = dir.filePath(u"notes.txt"_s);
        QFile(file).open(QIODevice::WriteOnly);
        Fixture f;
        QStringList opened;
        QString accept;
        const auto answer = [&](bool choose) {
            QTimer::singleShot(0, [&, choose] {
                QFileDialog* dialog = f.menu.fileDialog();
                QTRY_VERIFY(dialog && dialog->isVisible());
                opened.append(dialog->directory().absolutePath());
                accept = dialog->labelText(QFileDialog::Accept);
                if (choose) {
                    dialog->selectFile(file);
                    QMetaObject::invokeMethod(dialog, "accept");
                } else {
                    dialog->reject();
                }
            });
        };
        answer(true);
        f.menu.shareFile();
        answer(false);
        f.menu.shareFile();
        QCOMPARE(opened, (QStringList{QDir::homePath(), QFileInfo(dir.path()).absoluteFilePath()}));
        QCOMPARE(accept, u"Share"_s);
    }

    void itemSignals()
    {
        Fixture f;
        f.rebuilt();
        QSignalSpy settings(&f.menu, &TransferMenu::settingsRequested);
        QSignalSpy quit(&f.menu, &TransferMenu::quitRequested);
        find(f.menu.menu(), u"Settings…"_s)->trigger();
        find(f.menu.menu(), u"Quit Velloq"_s)->trigger();
        QCOMPARE(settings.size(), 1);
        QCOMPARE(quit.size(), 1);
    }

    void contactSection_data()
    {
        QTest::addColumn<QList<Contact>>("contacts");
        QTest::addColumn<QStringList>("expected");
        const QStringList head{u"(Recent Uploads)"_s, u"(Drop a file on the Velloq icon)"_s, u"-"_s,
                               u"(Send Clipboard To)"_s};
        QTest::newRow("no contacts") << QList<Contact>{} << head + QStringList{u"Add Contacts…"_s} + closing;
        QTest::newRow("only other states")
            << QList<Contact>{{ann, u"removed"_s, true}} << head + QStringList{u"Add Contacts…"_s} + closing;
        QTest::newRow("each status") << QList<Contact>{{ann, u"active"_s, true},
                                                       {bob, u"incoming"_s, false},
                                                       {cy, u"waiting"_s, false},
                                                       {dee, u"active"_s, false},
                                                       {u"x@example.com"_s, u"blocked"_s, false}}
                                     << head +
                                            QStringList{
                                                ann + u" >"_s, u"Add "_s + bob + u" to Exchange Content"_s,
                                                u"("_s + cy + u" (has not added you yet))"_s, dee + u" >"_s} +
                                            closing;
    }

    void contactSection()
    {
        QFETCH(QList<Contact>, contacts);
        QFETCH(QStringList, expected);
        Fixture f;
        f.stores.account->setEmail(u"me@example.com"_s);
        f.stores.account->setContacts(contacts);
        QCOMPARE(f.rebuilt(), expected);
        for (const Contact& contact : contacts) {
            if (contact.status != u"active"_s)
                continue;
            QAction* row = find(f.menu.menu(), contact.email);
            QCOMPARE(row->toolTip(),
                     contact.online ? u"Online: the content goes straight to their clipboard."_s
                                    : u"Offline: they get it when Velloq is next open on their computer."_s);
            QVERIFY(!row->icon().isNull());
        }
    }

    void contactMenu()
    {
        Fixture f;
        QTemporaryDir dir;
        const QString kept = dir.filePath(u"kept.txt"_s);
        QFile(kept).open(QIODevice::WriteOnly);
        const QUrl gone1 = QUrl::fromLocalFile(dir.filePath(u"gone1.txt"_s));
        const QUrl gone2 = QUrl::fromLocalFile(dir.filePath(u"gone2.txt"_s));

        const Exchange delivered = MenuStores::exchange(ann, true, u"Delivered text"_s, {}, true);
        const Exchange waiting = MenuStores::exchange(ann, true, u"Waiting text"_s, {}, false);
        const Exchange files =
            MenuStores::exchange(ann, false, std::nullopt, {gone1, QUrl::fromLocalFile(kept), gone2});
        const Exchange empty = MenuStores::exchange(ann, false, std::nullopt);
        const Exchange allGone = MenuStores::exchange(ann, true, std::nullopt, {gone1});
        f.stores.account->setEmail(u"me@example.com"_s);
        f.stores.account->setContacts({{ann, u"active"_s, true}, {bob, u"active"_s, false}});
        f.stores.account->setExchanges({delivered, waiting, files, empty, allGone});
        f.stores.account->setSending({{bob, 0.5}});
        f.rebuilt();

        // Bob: a send at half way, nothing exchanged.
        QMenu* bobMenu = find(f.menu.menu(), bob)->menu();
        emit bobMenu->aboutToShow();
        QCOMPARE(describe(bobMenu),
                 (QStringList{u"Cancel Sending (50%)"_s, u"-"_s, u"(Nothing exchanged yet)"_s}));

        QMenu* annMenu = find(f.menu.menu(), ann)->menu();
        emit annMenu->aboutToShow();
        const QStringList rows = describe(annMenu);
        QCOMPARE(rows.mid(0, 2), (QStringList{u"Send Clipboard"_s, u"-"_s}));
        QCOMPARE(rows.size(), 7);
        const QList<QAction*> items = annMenu->actions();
        struct Row
        {
            QString title;
            bool check;
            QString tip;
            bool enabled;
        };
        const QList<Row> expected{
            {u"Delivered text"_s, true, u"Received by "_s + ann + u". Click to copy this text again."_s,
             true},
            {u"Waiting text"_s, true, u"On the server, not received yet. Click to copy this text again."_s,
             true},
            {files.title(), false, u"Click to show in the file manager."_s, true},
            {empty.title(), false, QString(), false},
            {allGone.title(), false, u"Click to show in the file manager."_s, true},
        };
        QList<ExchangeItem*> widgets;
        for (int i = 0; i < expected.size(); ++i) {
            auto* action = qobject_cast<QWidgetAction*>(items.at(2 + i));
            QVERIFY(action);
            auto* row = qobject_cast<ExchangeItem*>(action->defaultWidget());
            widgets.append(row);
            QCOMPARE(row->content().title, expected[i].title);
            QCOMPARE(row->content().check.has_value(), expected[i].check);
            QCOMPARE(row->toolTip(), expected[i].tip);
            QCOMPARE(row->isEnabled(), expected[i].enabled);
            QCOMPARE(action->isEnabled(), expected[i].enabled);
            QCOMPARE(row->content().date, u"2 hr. ago"_s);
            QCOMPARE(row->accessibleName(), row->text());
        }
        // Green when delivered, grey while waiting.
        QVERIFY(widgets[0]->content().check->green() > widgets[0]->content().check->red() + 60);
        QVERIFY(qAbs(widgets[1]->content().check->green() - widgets[1]->content().check->red()) < 20);

        // Choosing rows: text back on the clipboard, the files still there revealed, else the alert.
        widgets[1]->onChoose();
        QCOMPARE(f.stores.pasteboard.string(), u"Waiting text"_s);
        widgets[2]->onChoose();
        QCOMPARE(f.stores.workspace.revealed, (QList<QList<QUrl>>{{QUrl::fromLocalFile(kept)}}));
        widgets[4]->onChoose();
        QCOMPARE(f.stores.alerts.shown, QStringList{u"These files are no longer where they were."_s});
        // An entry gone from the history meanwhile does nothing.
        f.stores.account->setExchanges({});
        widgets[0]->onChoose();
        QCOMPARE(f.stores.pasteboard.string(), u"Waiting text"_s);
    }

    // Arrow keys and Return, and the tray host's exported menu, choose an exchange as a click does.
    void exchangeRowsChosenWithoutTheMouse()
    {
        if (QGuiApplication::platformName() != u"xcb"_s)
            QSKIP("Needs an X server (run under scripts/test-env)");
        QTemporaryDir dir;
        const QString kept = dir.filePath(u"kept.txt"_s);
        QFile(kept).open(QIODevice::WriteOnly);
        Fixture f;
        f.stores.account->setEmail(u"me@example.com"_s);
        f.stores.account->setContacts({{ann, u"active"_s, true}});
        f.stores.account->setExchanges(
            {MenuStores::exchange(ann, true, u"First text"_s, {}, true),
             MenuStores::exchange(ann, true, u"Second text"_s, {}, true),
             MenuStores::exchange(ann, false, std::nullopt, {QUrl::fromLocalFile(kept)})});
        QMenu* menu = f.menu.menu();
        menu->popup(QPoint(300, 60));
        QTRY_VERIFY(menu->isVisible());
        menu->setActiveAction(find(menu, ann));
        QTest::keyClick(menu, Qt::Key_Right);
        QMenu* submenu = find(menu, ann)->menu();
        QTRY_VERIFY(submenu->isVisible());
        QCOMPARE(submenu->activeAction(), submenu->actions().first());

        const auto row = [&](int i) {
            return qobject_cast<ExchangeItem*>(
                qobject_cast<QWidgetAction*>(submenu->actions().at(2 + i))->defaultWidget());
        };
        // Down past the separator to the second exchange: the highlight follows the keys.
        QTest::keyClick(submenu, Qt::Key_Down);
        QTest::keyClick(submenu, Qt::Key_Down);
        QVERIFY(row(1)->isHighlighted());
        QVERIFY(!row(0)->isHighlighted());
        QVERIFY(!row(2)->isHighlighted());
        QTest::keyClick(submenu, Qt::Key_Up);
        QVERIFY(row(0)->isHighlighted());
        QVERIFY(!row(1)->isHighlighted());
        QTest::keyClick(submenu, Qt::Key_Down);
        QTest::keyClick(submenu, Qt::Key_Return);
        QCOMPARE(f.stores.pasteboard.string(), u"Second text"_s);
        QTRY_VERIFY(!submenu->isVisible() && !menu->isVisible());

        // A text-only menu of a tray host triggers the rows' actions.
        submenu->actions().at(2)->trigger();
        QCOMPARE(f.stores.pasteboard.string(), u"First text"_s);
        submenu->actions().at(4)->trigger();
        QCOMPARE(f.stores.workspace.revealed, (QList<QList<QUrl>>{{QUrl::fromLocalFile(kept)}}));
    }

    // The real tray under the session's tray host: a click on the docked icon opens the menu
    // with the history; the screenshots show it with and without a dark theme.
    void screenshots_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void screenshots()
    {
        QFETCH(bool, dark);
        if (QGuiApplication::platformName() != u"xcb"_s || !XEmbedTrayItem::isSupported())
            QSKIP("Needs an X server with a tray (run under scripts/test-env)");
        QString reason;
        if (!XEmbedTrayItem::prefersXEmbed(&reason))
            QSKIP(qPrintable(reason));
        QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
        const QPalette original = QApplication::palette();
        TestClock clock;
        Clock::setSystem(&clock);
        const auto restore = qScopeGuard([] { Clock::setSystem(nullptr); });
        if (dark)
            QApplication::setPalette(Themes::dark());

        {
            MenuStores stores;
            seedSignedOut(stores);
            XEmbedTrayItem tray;
            TransferMenu menu(*stores.transfers, stores.updates, *stores.account, stores.pasteboard,
                              stores.workspace, stores.alerts);
            menu.install(&tray);
            // Docked, and the tray done making room for it.
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            QTRY_VERIFY_WITH_TIMEOUT(screen.contains(tray.geometry()) && tray.geometry().width() >= 22,
                                     10000);
            QTest::qWait(300);
            const QRect icon = tray.geometry();
            QVERIFY(screen.contains(icon));
            const QString holiday = u"Holiday photos 2026 – the whole family at the lake.zip"_s;
            clickAt(icon.center());
            QTRY_VERIFY_WITH_TIMEOUT(menu.menu()->isVisible(), 10000);
            QCOMPARE(describe(menu.menu()),
                     (QStringList{u"[Uploading "_s + MenuName::shortName(holiday, 34) + u"]"_s, u"-"_s,
                                  u"(Pinned)"_s, u"Quarterly report Q3.pdf"_s, u"Tom & Jerry – notes.txt"_s,
                                  u"-"_s, u"(Recent Uploads)"_s, MenuName::shortName(holiday, 40),
                                  u"design-mockups-v7.sketch"_s, u"screenshot 2026-12-16 at 10.42.13.png"_s,
                                  u"-"_s, u"Restart to Update to 0.2.0"_s, u"Share File…"_s,
                                  u"Settings… Ctrl+,"_s, u"Quit Velloq Ctrl+Q"_s}));
            QVERIFY(menu.menu()->geometry().top() >= icon.bottom());
            // A second of progress at 2.1 MB/s, on the test clock.
            QList<Transfer> recent = stores.transfers->recent();
            recent[0].offset = 17'600'000;
            stores.transfers->setRecent(recent);
            emit stores.transfers->transferChanged(u"r1"_s);
            clock.advance(std::chrono::seconds(1));
            recent[0].offset = 19'700'000;
            stores.transfers->setRecent(recent);
            emit stores.transfers->transferChanged(u"r1"_s);
            QTRY_COMPARE(menu.progressView()->detailText(),
                         u"40 % · 19.7 MB of 48.2 MB · 2.1 MB/s · 14 s left"_s);
            QTest::qWait(400);
            const QRect area = unite({menu.menu()}) | icon.adjusted(-40, -6, 6, 6);
            Screenshots::save(Screenshots::grab(area), u"TransferMenu-uploads"_s + variant(dark));
            menu.menu()->hide();
        }
        {
            MenuStores stores;
            seedSignedIn(stores);
            TransferMenu menu(*stores.transfers, stores.updates, *stores.account, stores.pasteboard,
                              stores.workspace, stores.alerts);
            menu.install(nullptr);
            menu.menu()->popup(QPoint(520, 40));
            QTRY_VERIFY_WITH_TIMEOUT(menu.menu()->isVisible(), 10000);
            QAction* annRow = find(menu.menu(), ann);
            menu.menu()->setActiveAction(annRow);
            QMenu* submenu = annRow->menu();
            submenu->popup(QPoint(menu.menu()->geometry().right(),
                                  menu.menu()->actionGeometry(annRow).top() + menu.menu()->geometry().top()));
            QTRY_VERIFY_WITH_TIMEOUT(submenu->isVisible(), 10000);
            QTest::qWait(400);
            // Exchange rows are drawn by us: their titles start where the style starts "Send Clipboard".
            const QImage picture = submenu->grab().toImage();
            const auto titleStart = [&](QAction* row) {
                const QRectF area = QRectF(submenu->actionGeometry(row));
                const qreal scale = picture.devicePixelRatio();
                return textAfterIcon(
                    picture.copy(QRectF(area.topLeft() * scale, area.size() * scale).toRect()));
            };
            const QList<QAction*> rows = submenu->actions();
            QVERIFY(titleStart(rows.at(0)) > 0);
            // Within a pixel: "S" and "M" have side bearings of their own.
            QVERIFY2(qAbs(titleStart(rows.at(2)) - titleStart(rows.at(0))) <= picture.devicePixelRatio(),
                     qPrintable(u"%1 vs %2"_s.arg(titleStart(rows.at(2))).arg(titleStart(rows.at(0)))));
            Screenshots::save(Screenshots::grab(unite({menu.menu(), submenu})),
                              u"TransferMenu-contacts"_s + variant(dark));
            submenu->hide();
            menu.menu()->hide();
        }
        QApplication::setPalette(original);
    }
};

QTEST_MAIN(TransferMenuTest)
#include "TransferMenuTest.moc"

// "All Uploads": every record of the store, filtered and sorted in the table, the actions on
// several rows at once (revoking two links on the real velloq-server), the keys, and pictures.
#include "views/AllUploadsWindow.h"
#include "core/APIError.h"
#include "services/ShareAPI.h"
#include "support/MenuStores.h"
#include "support/Screenshots.h"
#include "support/ServerProcess.h"
#include "support/TaskOutcome.h"
#include "support/Themes.h"
#include "views/StatsHistogram.h"
#include "views/TransfersModel.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

Transfer record(const QString& id, const QString& name, qint64 size, int daysAgo, const QString& status)
{
    Transfer t = MenuStores::transfer(id, name, false, size, status == u"ready"_s ? size : size / 3);
    t.status = status;
    t.createdAt = QDateTime::currentDateTimeUtc().addDays(-daysAgo);
    return t;
}

// Five uploads: ready, interrupted, pinned, ready, running; the first and the fourth expire,
// the third and the fourth after some downloads.
QList<Transfer> five()
{
    QList<Transfer> list{
        record(u"a"_s, u"Quarterly report Q3.pdf"_s, 2'400'000, 1, u"ready"_s),
        record(u"b"_s, u"holiday-photos.zip"_s, 48'000'000, 2, u"pending"_s),
        record(u"c"_s, u"notes.txt"_s, 1'200, 3, u"ready"_s),
        record(u"d"_s, u"Report draft.docx"_s, 300'000, 4, u"ready"_s),
        record(u"e"_s, u"screenshot.png"_s, 800'000, 5, u"pending"_s),
    };
    list[1].error = u"Could not reach the server."_s;
    list[2].pinned = true;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    list[0].expiresAt = now.addDays(7);
    list[2].maxDownloads = 1;
    list[3].expiresAt = now.addDays(1);
    list[3].maxDownloads = 10;
    return list;
}

QStringList shownIds(const AllUploadsWindow& window)
{
    QStringList ids;
    for (int row = 0; row < window.proxy()->rowCount(); ++row)
        ids.append(window.proxy()->index(row, 0).data(TransfersModel::IdRole).toString());
    return ids;
}

void selectRows(AllUploadsWindow& window, const QStringList& ids)
{
    QItemSelectionModel* selection = window.table()->selectionModel();
    selection->clearSelection();
    for (int row = 0; row < window.proxy()->rowCount(); ++row) {
        const QModelIndex index = window.proxy()->index(row, 0);
        if (ids.contains(index.data(TransfersModel::IdRole).toString()))
            selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

QString variant(bool dark)
{
    QString suffix = dark ? u"-dark"_s : QString();
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    if (ratio > 1)
        suffix += u"@%1x"_s.arg(ratio);
    return suffix;
}

} // namespace

class AllUploadsWindowTest : public QObject
{
    Q_OBJECT

    ServerProcess m_server;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.log()));
        qputenv("VELLOQ_SERVER", m_server.baseUrl().toString().toUtf8());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void everyRecordLoads()
    {
        MenuStores stores;
        QList<Transfer> many;
        for (int i = 0; i < 10'000; ++i)
            many.append(record(u"id%1"_s.arg(i), u"upload-%1.bin"_s.arg(i, 5, 10, QChar(u'0')), 1000 + i,
                               i % 400, u"ready"_s));
        stores.transfers->setRecent(many);
        AllUploadsWindow window(*stores.transfers, stores.pasteboard, stores.workspace);
        QCOMPARE(window.proxy()->rowCount(), 10'000);
        QCOMPARE(window.shownNames().first(), u"upload-00000.bin"_s);
        QCOMPARE(window.shownNames().last(), u"upload-09999.bin"_s);
        window.searchField()->setText(u"-0999"_s);
        QCOMPARE(window.shownNames().size(), 10);
        // A new upload on top joins the table at once.
        many.prepend(record(u"new"_s, u"upload-09990-copy.bin"_s, 10, 0, u"ready"_s));
        stores.transfers->setRecent(many);
        QCOMPARE(window.shownNames().size(), 11);
        QCOMPARE(window.shownNames().first(), u"upload-09990-copy.bin"_s);
    }

    void filterAndSort_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");
        const int asc = Qt::AscendingOrder;
        const int desc = Qt::DescendingOrder;
        QTest::newRow("everything, newest first")
            << QString() << -1 << desc << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s};
        QTest::newRow("part of a name, any case") << u"REPORT"_s << -1 << desc << QStringList{u"a"_s, u"d"_s};
        QTest::newRow("no match") << u"zzz"_s << -1 << desc << QStringList{};
        QTest::newRow("by name") << QString() << int(TransfersModel::Name) << asc
                                 << QStringList{u"b"_s, u"c"_s, u"a"_s, u"d"_s, u"e"_s};
        QTest::newRow("by size, largest first") << QString() << int(TransfersModel::Size) << desc
                                                << QStringList{u"b"_s, u"a"_s, u"e"_s, u"d"_s, u"c"_s};
        QTest::newRow("by upload date, oldest first") << QString() << int(TransfersModel::Uploaded) << asc
                                                      << QStringList{u"e"_s, u"d"_s, u"c"_s, u"b"_s, u"a"_s};
        QTest::newRow("by status: interrupted, running, ready")
            << QString() << int(TransfersModel::Status) << asc
            << QStringList{u"b"_s, u"e"_s, u"a"_s, u"c"_s, u"d"_s};
        QTest::newRow("filtered, then by size")
            << u"re"_s << int(TransfersModel::Size) << asc << QStringList{u"d"_s, u"e"_s, u"a"_s};
        QTest::newRow("by expiry, soonest first, never last")
            << QString() << int(TransfersModel::Expires) << asc
            << QStringList{u"d"_s, u"a"_s, u"c"_s, u"b"_s, u"e"_s};
        // Counts not read yet sort below every known count.
        QTest::newRow("by views") << QString() << int(TransfersModel::Views) << desc
                                  << QStringList{u"c"_s, u"a"_s, u"b"_s, u"d"_s, u"e"_s};
    }

    void filterAndSort()
    {
        QFETCH(QString, search);
        QFETCH(int, column);
        QFETCH(int, order);
        QFETCH(QStringList, expected);
        MenuStores stores;
        stores.transfers->setRecent(five());
        stores.transfers->setActive({u"e"_s});
        AllUploadsWindow window(*stores.transfers, stores.pasteboard, stores.workspace);
        window.model()->setStatistics(u"a"_s, Share::Statistics{5, 1, std::nullopt});
        window.model()->setStatistics(u"c"_s, Share::Statistics{12, 3, std::nullopt});
        // Typed as a user would.
        QTest::keyClicks(window.searchField(), search);
        window.table()->sortByColumn(column, Qt::SortOrder(order));
        QCOMPARE(shownIds(window), expected);
    }

    void rowsShowTheirState()
    {
        MenuStores stores;
        stores.transfers->setRecent(five());
        stores.transfers->setActive({u"e"_s});
        AllUploadsWindow window(*stores.transfers, stores.pasteboard, stores.workspace);
        const auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
            return window.model()->index(row, column).data(role);
        };
        QCOMPARE(cell(0, TransfersModel::Status).toString(), u"Ready"_s);
        QCOMPARE(cell(1, TransfersModel::Status).toString(), u"Interrupted at 33 %"_s);
        QCOMPARE(cell(1, TransfersModel::Status, Qt::ToolTipRole).toString(),
                 u"Interrupted — Could not reach the server."_s);
        QVERIFY(!cell(1, TransfersModel::Name, Qt::DecorationRole).value<QIcon>().isNull());
        QCOMPARE(cell(4, TransfersModel::Status).toString(), u"Uploading 33 %"_s);
        QCOMPARE(cell(0, TransfersModel::Size).toString(), u"2.4 MB"_s);
        const auto shortDate = [](const std::optional<QDateTime>& date) {
            return QLocale().toString(date->toLocalTime(), QLocale::ShortFormat);
        };
        const QList<Transfer>& shown = stores.transfers->recent();
        QCOMPARE(cell(0, TransfersModel::Expires).toString(), shortDate(shown[0].expiresAt));
        QCOMPARE(cell(1, TransfersModel::Expires).toString(), u"Never"_s);
        QCOMPARE(cell(2, TransfersModel::Expires).toString(), u"After 1 download"_s);
        // Beside a limit the cell has the day only, the tooltip the time as well.
        QCOMPARE(cell(3, TransfersModel::Expires).toString(),
                 QLocale().toString(shown[3].expiresAt->toLocalTime().date(), QLocale::ShortFormat) +
                     u" or 10 downloads"_s);
        QCOMPARE(cell(3, TransfersModel::Expires, Qt::ToolTipRole).toString(),
                 shortDate(shown[3].expiresAt) + u" or 10 downloads"_s);
        QCOMPARE(window.model()->headerData(TransfersModel::Expires, Qt::Horizontal).toString(),
                 u"Expires"_s);
        QCOMPARE(cell(0, TransfersModel::Views).toString(), u"—"_s);
        window.model()->setStatistics(u"a"_s, Share::Statistics{1234, 56, std::nullopt});
        QCOMPARE(cell(0, TransfersModel::Views).toString(), u"1,234"_s);
        // The upload ends: its row follows.
        stores.transfers->setActive({});
        QCOMPARE(cell(4, TransfersModel::Status).toString(), u"Interrupted at 33 %"_s);
    }

    void keysAndActions()
    {
        MenuStores stores;
        stores.transfers->setRecent(five());
        AllUploadsWindow window(*stores.transfers, stores.pasteboard, stores.workspace);
        QStringList asked;
        window.confirmDelete = [&](const QStringList& names) {
            asked = names;
            return false;
        };
        window.present();
        // Without a window manager nothing else makes it the active window.
        if (!QTest::qWaitForWindowActive(&window, 3000))
            QApplication::setActiveWindow(&window);
        QTRY_VERIFY(QApplication::activeWindow() == &window);

        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(window.searchField()->hasFocus());
        QTest::keyClicks(window.searchField(), u"report"_s);
        QCOMPARE(shownIds(window), (QStringList{u"a"_s, u"d"_s}));

        window.table()->setFocus();
        selectRows(window, {u"a"_s, u"d"_s});
        QTest::keyClick(window.table(), Qt::Key_Return);
        QCOMPARE(stores.pasteboard.string().value_or(QString()),
                 u"https://share.velloq.app/s/a\nhttps://share.velloq.app/s/d"_s);
        QTest::keyClick(window.table(), Qt::Key_Delete);
        QCOMPARE(asked, (QStringList{u"Quarterly report Q3.pdf"_s, u"Report draft.docx"_s}));
        QCOMPARE(stores.transfers->recent().size(), 5);

        // Pin: the unpinned ones are pinned; then both are unpinned.
        window.togglePins();
        QVERIFY(stores.transfers->recent()[0].isPinned() && stores.transfers->recent()[3].isPinned());
        window.togglePins();
        QVERIFY(!stores.transfers->recent()[0].isPinned() && !stores.transfers->recent()[3].isPinned());

        window.openLinkPages();
        QCOMPARE(stores.workspace.opened.size(), 2);
    }

    // Two selected rows, one question, both links revoked on the service.
    void deleteTwoLinks()
    {
        MenuStores stores;
        QTemporaryDir folder;
        QStringList ids;
        for (const QString& name : {u"first.txt"_s, u"second.txt"_s, u"kept.txt"_s}) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(name.toUtf8().repeated(100));
            file.close();
            const auto shared = run(stores.transfers->share(QUrl::fromLocalFile(file.fileName())));
            QVERIFY(shared.value);
            ids.append(*shared.value);
        }
        QTRY_VERIFY_WITH_TIMEOUT(stores.transfers->active().isEmpty(), 30000);
        AllUploadsWindow window(*stores.transfers, stores.pasteboard, stores.workspace);
        int questions = 0;
        window.confirmDelete = [&](const QStringList& names) {
            ++questions;
            return names == QStringList{u"second.txt"_s, u"first.txt"_s};
        };
        selectRows(window, {ids[0], ids[1]});
        QSignalSpy deleted(&window, &AllUploadsWindow::deleted);
        window.deleteLinks();
        QVERIFY(deleted.wait(30000));
        QCOMPARE(questions, 1);
        QCOMPARE(deleted.first().first().toStringList(), QStringList{});
        QCOMPARE(shownIds(window), QStringList{ids[2]});
        for (const QString& id : {ids[0], ids[1]}) {
            const auto gone = run(ShareAPI(m_server.baseUrl()).fetch(id));
            const std::optional<APIError> error = errorOf<APIError>(gone);
            QVERIFY(error);
            QCOMPARE(error->status, 404);
        }
    }

    void screenshots_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void screenshots()
    {
        QFETCH(bool, dark);
        if (QGuiApplication::platformName() != u"xcb"_s)
            QSKIP("Needs an X server (run under scripts/test-env)");
        const QPalette original = QApplication::palette();
        Themes::apply(dark ? Themes::dark() : Themes::light());
        MenuStores stores;
        QList<Transfer> list = five();
        const QStringList more{u"Team offsite agenda.pdf"_s, u"invoice-2026-11.pdf"_s,
                               u"demo-recording.mp4"_s,      u"logo-final-final.svg"_s,
                               u"budget 2027.xlsx"_s,        u"README.md"_s,
                               u"podcast-episode-42.mp3"_s};
        for (int i = 0; i < more.size(); ++i)
            list.append(record(u"m%1"_s.arg(i), more[i], 150'000 * (i + 1) * (i + 1), 6 + i, u"ready"_s));
        stores.transfers->setRecent(list);
        stores.transfers->setActive({u"e"_s});
        AllUploadsWindow window(*stores.transfers, stores.pasteboard, stores.workspace);
        QMap<QString, QList<qint64>> hourly;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int h = 0; h < 24; ++h)
            hourly.insert(now.addSecs(-3600 * h).toString(u"yyyy-MM-ddTHH"_s), {(h * 7) % 11, (h * 3) % 5});
        for (int i = 0; i < list.size(); ++i)
            window.model()->setStatistics(
                list[i].id, Share::Statistics{(i + 3) * 37 % 90 + 5, (i + 2) * 11 % 20 + 1, hourly});
        window.present();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        selectRows(window, {u"a"_s});
        window.table()->setCurrentIndex(window.proxy()->index(0, 0));
        QTest::qWait(400);
        Screenshots::save(Screenshots::grab(window.frameGeometry().adjusted(-4, -4, 4, 4)),
                          u"AllUploadsWindow"_s + variant(dark));
        window.close();
        QApplication::setPalette(original);
    }
};

QTEST_MAIN(AllUploadsWindowTest)
#include "AllUploadsWindowTest.moc"

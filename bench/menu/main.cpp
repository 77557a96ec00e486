// Rebuilding the status menu with a large history and many contacts, next to a plain QMenu
// with the same visible rows: median and p99 of 200 rebuilds, and resident memory after the
// first opening and after 200. Between two rebuilds the running upload advances and, every
// tenth time, a new upload joins the history, as they would between two openings.
#include "core/MenuName.h"
#include "support/MenuStores.h"
#include "views/TransferMenu.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int rebuilds = 200;

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

struct Figures
{
    double first;
    double median;
    double p99;
    long firstKiB;
    long afterKiB;
};

// Times `rebuild` alone (after `change`, untimed), then opens and closes `menu` as a person
// would (change and rebuild included).
Figures measure(QMenu* menu, const std::function<void()>& rebuild, const std::function<void()>& change)
{
    QList<double> ms;
    for (int i = 0; i < rebuilds; ++i) {
        if (i > 0)
            change();
        QElapsedTimer timer;
        timer.start();
        rebuild();
        ms.append(timer.nsecsElapsed() / 1e6);
    }
    const double first = ms.first();
    ms.removeFirst();
    std::sort(ms.begin(), ms.end());
    const auto open = [menu, &change] {
        change();
        menu->popup(QPoint(10, 10));
        QCoreApplication::processEvents();
        menu->hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };
    open();
    const long firstKiB = residentKiB();
    for (int i = 1; i < rebuilds; ++i)
        open();
    return {first, ms[ms.size() / 2], ms[int(ms.size() * 0.99)], firstKiB, residentKiB()};
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    MenuStores stores;

    QList<Transfer> recent;
    for (int i = 0; i < 10000; ++i)
        recent.append(MenuStores::transfer(QStringLiteral("s%1").arg(i),
                                           QStringLiteral("quarterly report %1 final version.pdf").arg(i),
                                           i % 20 == 0));
    // s1 is the running upload.
    recent[1].size = 1'000'000'000;
    recent[1].offset = 0;
    recent[1].status = QStringLiteral("uploading");
    stores.transfers->setRecent(recent);
    int changes = 0;
    const auto change = [&] {
        ++changes;
        recent[1].offset += 4096;
        if (changes % 10 == 0)
            recent.prepend(MenuStores::transfer(QStringLiteral("n%1").arg(changes),
                                                QStringLiteral("new upload %1.png").arg(changes)));
        stores.transfers->setRecent(recent);
    };
    QList<Contact> contacts;
    QList<Exchange> exchanges;
    for (int c = 0; c < 50; ++c) {
        const QString email = QStringLiteral("person%1@example.com").arg(c);
        contacts.append({email, QStringLiteral("active"), c % 2 == 0});
        for (int e = 0; e < 15; ++e)
            exchanges.append(MenuStores::exchange(email, e % 2 == 0,
                                                  QStringLiteral("Note %1 for %2").arg(e).arg(c), {},
                                                  e % 3 == 0, 60 * (c * 15 + e)));
    }
    stores.account->setEmail(QStringLiteral("me@example.com"));
    stores.account->setContacts(contacts);
    stores.account->setExchanges(exchanges);
    stores.transfers->setActive({QStringLiteral("s1")});

    // Fonts, style and icons load once per process: a throwaway menu takes that cost, so the
    // first build below is that of a menu with no rows yet, as at a second launch's first click.
    {
        TransferMenu warmUp(*stores.transfers, stores.updates, *stores.account, stores.pasteboard,
                            stores.workspace, stores.alerts);
        warmUp.install(nullptr);
        warmUp.menu()->popup(QPoint(10, 10));
        QCoreApplication::processEvents();
        warmUp.menu()->hide();
        QCoreApplication::processEvents();
    }

    TransferMenu menu(*stores.transfers, stores.updates, *stores.account, stores.pasteboard, stores.workspace,
                      stores.alerts);
    menu.install(nullptr);
    // Each row's details submenu comes from its own component; an empty menu stands in.
    menu.setDetailsMenuFactory([](const Transfer&, QWidget* parent) { return new QMenu(parent); });
    // Opening a contact's submenu makes its rows, and hovering an upload row makes its
    // details: count one of each per rebuild, the running upload's among them.
    const QString running =
        MenuName::shortName(QStringLiteral("quarterly report 1 final version.pdf"), MenuName::rowLimit);
    const Figures velloq = measure(
        menu.menu(),
        [&] {
            menu.menuNeedsUpdate();
            QMenu* contactSubmenu = nullptr;
            for (QAction* item : menu.menu()->actions()) {
                if (item->menu() && item->text().startsWith(QStringLiteral("person0@")))
                    contactSubmenu = item->menu();
                if (item->text() == running)
                    item->hover();
            }
            if (contactSubmenu)
                emit contactSubmenu->aboutToShow();
        },
        change);
    const int rows = int(menu.menu()->actions().size());

    // The floor: a plain menu with as many rows, each with an empty submenu, rebuilt the same way.
    QMenu plain;
    QList<QMenu*> submenus;
    const Figures reference = measure(
        &plain,
        [&] {
            plain.clear();
            qDeleteAll(submenus);
            submenus.clear();
            for (int i = 0; i < rows; ++i) {
                QAction* item =
                    plain.addAction(QStringLiteral("quarterly report %1 final version.pdf").arg(i));
                auto* sub = new QMenu(&plain);
                item->setMenu(sub);
                submenus.append(sub);
            }
        },
        change);

    QTextStream out(stdout);
    out << "Status menu rebuild: 10,000 uploads (500 pinned), 50 contacts with 15 exchanges each; " << rows
        << " rows; " << rebuilds << " rebuilds\n";
    out << QStringLiteral("%1%2%3%4\n")
               .arg(QString(), -30)
               .arg(QStringLiteral("velloq"), 12)
               .arg(QStringLiteral("plain QMenu"), 14)
               .arg(QStringLiteral("ratio"), 8);
    const auto line = [&](const QString& name, double a, double b, int precision) {
        out << QStringLiteral("%1%2%3%4\n")
                   .arg(name, -30)
                   .arg(a, 12, 'f', precision)
                   .arg(b, 14, 'f', precision)
                   .arg(b > 0 ? a / b : 0, 8, 'f', 2);
    };
    line(QStringLiteral("first build (ms)"), velloq.first, reference.first, 2);
    line(QStringLiteral("rebuild median (ms)"), velloq.median, reference.median, 2);
    line(QStringLiteral("rebuild p99 (ms)"), velloq.p99, reference.p99, 2);
    line(QStringLiteral("RSS after 1st opening (KiB)"), velloq.firstKiB, reference.firstKiB, 0);
    line(QStringLiteral("RSS after 200 openings (KiB)"), velloq.afterKiB, reference.afterKiB, 0);
    out << QStringLiteral("goals: median < 5 ms, p99 < 10 ms; growth %1 KiB (velloq), %2 KiB (plain)\n")
               .arg(velloq.afterKiB - velloq.firstKiB)
               .arg(reference.afterKiB - reference.firstKiB);
    return 0;
}

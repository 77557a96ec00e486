// Rebuilding the status menu with a large history and many contacts, next to a plain QMenu
// with the same visible rows: median and p99 of 200 rebuilds, and resident memory after the
// first opening and after 200.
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
    double median;
    double p99;
    long firstKiB;
    long afterKiB;
};

// Times `rebuild` alone, then opens and closes `menu` as a person would (rebuild included).
Figures measure(QMenu* menu, const std::function<void()>& rebuild)
{
    QList<double> ms;
    for (int i = 0; i < rebuilds; ++i) {
        QElapsedTimer timer;
        timer.start();
        rebuild();
        ms.append(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    const auto open = [menu] {
        menu->popup(QPoint(10, 10));
        QCoreApplication::processEvents();
        menu->hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };
    open();
    const long first = residentKiB();
    for (int i = 1; i < rebuilds; ++i)
        open();
    return {ms[ms.size() / 2], ms[int(ms.size() * 0.99) - 1], first, residentKiB()};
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
    stores.transfers->setRecent(recent);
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

    TransferMenu menu(*stores.transfers, stores.updates, *stores.account, stores.pasteboard, stores.workspace,
                      stores.alerts);
    menu.install(nullptr);
    // Each row's details submenu comes from its own component; an empty menu stands in.
    menu.setDetailsMenuFactory([](const Transfer&, QWidget* parent) { return new QMenu(parent); });
    // Opening a contact's submenu makes its rows; count one of them per rebuild.
    QMenu* contactSubmenu = nullptr;
    const Figures velloq = measure(menu.menu(), [&] {
        menu.menuNeedsUpdate();
        for (QAction* item : menu.menu()->actions()) {
            if (item->menu() && item->text().startsWith(QStringLiteral("person0@")))
                contactSubmenu = item->menu();
        }
        if (contactSubmenu)
            emit contactSubmenu->aboutToShow();
    });
    const int rows = int(menu.menu()->actions().size());

    // The floor: a plain menu with as many rows, each with an empty submenu, rebuilt the same way.
    QMenu plain;
    QList<QMenu*> submenus;
    const Figures reference = measure(&plain, [&] {
        plain.clear();
        qDeleteAll(submenus);
        submenus.clear();
        for (int i = 0; i < rows; ++i) {
            QAction* item = plain.addAction(QStringLiteral("quarterly report %1 final version.pdf").arg(i));
            auto* sub = new QMenu(&plain);
            item->setMenu(sub);
            submenus.append(sub);
        }
    });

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
    line(QStringLiteral("rebuild median (ms)"), velloq.median, reference.median, 2);
    line(QStringLiteral("rebuild p99 (ms)"), velloq.p99, reference.p99, 2);
    line(QStringLiteral("RSS after 1st opening (KiB)"), velloq.firstKiB, reference.firstKiB, 0);
    line(QStringLiteral("RSS after 200 openings (KiB)"), velloq.afterKiB, reference.afterKiB, 0);
    out << QStringLiteral("goals: median < 5 ms, p99 < 10 ms; growth %1 KiB (velloq), %2 KiB (plain)\n")
               .arg(velloq.afterKiB - velloq.firstKiB)
               .arg(reference.afterKiB - reference.firstKiB);
    return 0;
}

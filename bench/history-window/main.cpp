// "All Uploads" with a large history, next to a plain QTableWidget holding the same rows:
// opening (constructed, shown and painted) and one keystroke of filtering (the filter applied
// and the table painted), median and p99.
#include "support/MenuStores.h"
#include "views/AllUploadsWindow.h"
#include "views/TransfersModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QTableWidget>
#include <QTextStream>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

constexpr int records = 10'000;
constexpr int openings = 30;
constexpr int keystrokes = 200;

struct Figures
{
    double median;
    double p99;
};

// The list comes by value, so sorting leaves the caller's order alone. It must not be empty, as
// both figures index into it.
Figures figures(QList<double> ms)
{
    std::sort(ms.begin(), ms.end());
    // For 200 samples the p99 is index 198, the second largest; for 30 it is index 29, simply the
    // slowest. The qMin keeps the index within the list.
    return {ms[ms.size() / 2], ms[qMin(ms.size() - 1, qsizetype(ms.size() * 0.99))]};
}

// Shows and paints `window` at once, as its first frame.
void paintNow(QWidget& window)
{
    window.show();
    // repaint() draws before it returns, where update() would only queue the drawing and leave it
    // outside the timing.
    window.repaint();
    QCoreApplication::processEvents();
}

// What a person types and erases in turn: a growing prefix of a name, then back.
QString typed(int step)
{
    // Nine letters make a cycle of 18 steps: steps 0 to 8 give one to nine letters, steps 9 to 17
    // give eight down to none, and step 18 starts over.
    static const QString word = QStringLiteral("report 12");
    const int cycle = int(word.size()) * 2;
    const int at = step % cycle;
    return word.left(at < word.size() ? at + 1 : cycle - at - 1);
}

// The plain table: every row's texts put in once, a keystroke hides the rows whose name lacks it.
class PlainWindow : public QWidget
{
public:
    explicit PlainWindow(const QList<Transfer>& list)
    {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(&search);
        layout->addWidget(&table);
        table.setColumnCount(6);
        table.setRowCount(int(list.size()));
        table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        const QLocale locale;
        for (int row = 0; row < list.size(); ++row) {
            const Transfer& t = list[row];
            // The table takes ownership of each item passed to setItem and deletes it with itself.
            table.setItem(row, 0, new QTableWidgetItem(TransfersModel::name(t)));
            // Dereferences createdAt without a check, so each transfer given to this window must
            // have one; main sets it on all records.
            table.setItem(
                row, 1,
                new QTableWidgetItem(locale.toString(t.createdAt->toLocalTime(), QLocale::ShortFormat)));
            table.setItem(row, 2, new QTableWidgetItem(QString::number(t.size)));
            table.setItem(row, 3, new QTableWidgetItem(QStringLiteral("—")));
            table.setItem(row, 4, new QTableWidgetItem(QStringLiteral("—")));
            table.setItem(row, 5, new QTableWidgetItem(TransfersModel::statusText(t, false)));
        }
        resize(960, 560);
    }
    void filter(const QString& text)
    {
        // Matches anywhere in the name, ignoring case. An empty text is contained in every name,
        // so it brings all rows back.
        for (int row = 0; row < table.rowCount(); ++row)
            table.setRowHidden(row, !table.item(row, 0)->text().contains(text, Qt::CaseInsensitive));
    }
    // Both are members and, through the layout, also Qt children of this window. Members are
    // destroyed before the QWidget base, so they leave the parent's child list before it would
    // delete its children.
    QLineEdit search;
    QTableWidget table;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    MenuStores stores;
    QList<Transfer> list;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < records; ++i) {
        Transfer t = MenuStores::transfer(QStringLiteral("s%1").arg(i),
                                          QStringLiteral("quarterly report %1 final version.pdf").arg(i),
                                          i % 20 == 0, 1000 + i * 37);
        // One minute apart, newest first: 10,000 records reach back almost seven days.
        t.createdAt = now.addSecs(-60 * i);
        list.append(t);
    }
    stores.transfers->setRecent(list);

    // Fonts and style load once per process: a throwaway window takes that cost.
    {
        AllUploadsWindow warmUp(*stores.transfers, stores.pasteboard, stores.workspace);
        paintNow(warmUp);
    }

    QList<double> open;
    QList<double> plainOpen;
    for (int i = 0; i < openings; ++i) {
        QElapsedTimer timer;
        timer.start();
        {
            AllUploadsWindow window(*stores.transfers, stores.pasteboard, stores.workspace);
            paintNow(window);
            // Read inside the block, so the window's destruction is not part of the opening time.
            open.append(timer.nsecsElapsed() / 1e6);
        }
        // Events left over from the closed window are handled here, before the clock restarts, so
        // they are not charged to the next one.
        QCoreApplication::processEvents();
        timer.start();
        {
            PlainWindow plain(list);
            paintNow(plain);
            plainOpen.append(timer.nsecsElapsed() / 1e6);
        }
        QCoreApplication::processEvents();
    }

    // One window of each kind stays open for all keystrokes, so the figures below hold filtering
    // and painting but no construction.
    AllUploadsWindow window(*stores.transfers, stores.pasteboard, stores.workspace);
    paintNow(window);
    PlainWindow plain(list);
    paintNow(plain);
    QList<double> keys;
    QList<double> plainKeys;
    for (int i = 0; i < keystrokes; ++i) {
        QElapsedTimer timer;
        timer.start();
        window.searchField()->setText(typed(i));
        // Paints the rows at once, so the time includes the drawing and not just the change of
        // filter.
        window.table()->viewport()->repaint();
        keys.append(timer.nsecsElapsed() / 1e6);
        timer.start();
        plain.search.setText(typed(i));
        // Nothing is connected to the plain search field, so the filter has to be called by hand
        // after its text is set.
        plain.filter(typed(i));
        plain.table.viewport()->repaint();
        plainKeys.append(timer.nsecsElapsed() / 1e6);
    }

    const Figures o = figures(open);
    const Figures po = figures(plainOpen);
    const Figures k = figures(keys);
    const Figures pk = figures(plainKeys);
    QTextStream out(stdout);
    out << "All Uploads with " << records << " uploads: " << openings << " openings, " << keystrokes
        << " keystrokes\n";
    // A negative width pads on the right and so aligns left; positive widths align right. The rows
    // below use the same widths to stay in line with this heading.
    out << QStringLiteral("%1%2%3%4\n")
               .arg(QString(), -26)
               .arg(QStringLiteral("velloq"), 12)
               .arg(QStringLiteral("QTableWidget"), 14)
               .arg(QStringLiteral("ratio"), 8);
    // The ratio is a / b, so below 1 means the first column is faster: 3 ms against 12 ms prints
    // 0.25. A zero reference prints 0 instead of dividing by it.
    const auto line = [&](const QString& name, double a, double b) {
        out << QStringLiteral("%1%2%3%4\n")
                   .arg(name, -26)
                   .arg(a, 12, 'f', 2)
                   .arg(b, 14, 'f', 2)
                   .arg(b > 0 ? a / b : 0, 8, 'f', 2);
    };
    line(QStringLiteral("opening median (ms)"), o.median, po.median);
    line(QStringLiteral("opening p99 (ms)"), o.p99, po.p99);
    line(QStringLiteral("keystroke median (ms)"), k.median, pk.median);
    line(QStringLiteral("keystroke p99 (ms)"), k.p99, pk.p99);
    out << "goals: opening < 150 ms, keystroke < 16 ms\n";
    return 0;
}

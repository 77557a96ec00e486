/*
 * Checks that menu symbols contrast with the menu behind them and that disabled rows are drawn
 * without an etched copy. A tiny icon theme with a single arrow is written to a temporary folder
 * and made Qt's current theme, so one symbol comes from a theme file and the others from the
 * application's drawings. The tests then switch the application palette, which they share, measure
 * the resulting icon pixels or menu colours, and put the original palette back.
 */
#include "views/MenuIcons.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The mean lightness of the icon's opaque pixels; -1 when it draws nothing.
int inkLightness(const QIcon& icon, QIcon::Mode mode)
{
    // A pixel ratio of 1.0 gives the same 16 by 16 pixels on every screen.
    const QImage image = icon.pixmap(QSize(16, 16), 1.0, mode).toImage();
    int sum = 0;
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Leaves out faint edge pixels, which would blur the mean.
            if (pixel.alpha() < 200)
                continue;
            sum += pixel.lightness();
            ++count;
        }
    }
    return count ? sum / count : -1;
}

// Sets just these two roles; the others stay unset.
QPalette palette(const QColor& window, const QColor& text)
{
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    return p;
}

} // namespace

// Menu symbols read on light and dark menus alike, whether drawn by us or by the icon theme.
class MenuIconsTest : public QObject
{
    Q_OBJECT
private:
    // A member, since the theme files must last as long as the tests that load icons from them.
    QTemporaryDir m_themes;

private slots:
    void initTestCase()
    {
        // A theme whose symbolic arrow is dark grey, as symbolic icons are made.
        const QString folder = m_themes.filePath(u"Plain/16x16/actions"_s);
        QDir().mkpath(folder);
        QFile index(m_themes.filePath(u"Plain/index.theme"_s));
        QVERIFY(index.open(QIODevice::WriteOnly));
        // The directory name has to match both its section heading and the folder created above,
        // or the arrow is not found.
        index.write("[Icon Theme]\nName=Plain\nDirectories=16x16/actions\n\n"
                    "[16x16/actions]\nSize=16\nContext=Actions\nType=Fixed\n");
        index.close();
        QImage arrow(16, 16, QImage::Format_ARGB32);
        arrow.fill(Qt::transparent);
        QPainter painter(&arrow);
        // This grey has a lightness of about 50, so the arrow passes the dark row's limit of 140
        // only if it is recoloured.
        painter.fillRect(QRect(6, 2, 4, 12), QColor(0x2e, 0x34, 0x36));
        painter.end();
        QVERIFY(arrow.save(folder + u"/go-up-symbolic.png"_s));
        QIcon::setThemeSearchPaths({m_themes.path()});
        QIcon::setThemeName(u"Plain"_s);
        // "arrow.up" comes from the theme, the others are our drawings.
        QVERIFY(QIcon::hasThemeIcon(u"go-up-symbolic"_s));
        QVERIFY(!QIcon::hasThemeIcon(u"go-down-symbolic"_s));
    }

    void symbolsFollowThePalette_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dark");
        for (const QString& name : {u"arrow.up"_s, u"arrow.down"_s, u"paperplane"_s}) {
            QTest::addRow("%s light", qPrintable(name)) << name << false;
            QTest::addRow("%s dark", qPrintable(name)) << name << true;
        }
    }

    void symbolsFollowThePalette()
    {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        const QPalette original = QApplication::palette();
        QApplication::setPalette(dark ? palette(QColor(0x2d, 0x2d, 0x2d), QColor(0xf0, 0xf0, 0xf0))
                                      : palette(QColor(0xef, 0xef, 0xef), Qt::black));
        const QIcon icon = MenuIcons::symbol(name);
        const int normal = inkLightness(icon, QIcon::Normal);
        // Restored before the checks, because a failing QVERIFY leaves the function at once.
        QApplication::setPalette(original);
        // A blank icon gives -1, which would otherwise pass the light row's "below 110".
        QVERIFY(normal >= 0);
        if (dark)
            QVERIFY2(normal > 140, qPrintable(QString::number(normal)));
        else
            QVERIFY2(normal < 110, qPrintable(QString::number(normal)));
    }

    // Disabled rows lose their etched copy; every other colour is a plain menu's, before and
    // after a theme change.
    void plainDisabledTextKeepsThePalette()
    {
        const QPalette original = QApplication::palette();
        QMenu menu;
        // The untouched menu is the reference for every colour that must stay the same.
        QMenu plainMenu;
        // Called once, ahead of the loop, so the second pass shows that the effect survives a
        // palette change.
        MenuIcons::plainDisabledText(&menu);
        for (const QPalette& theme :
             {original, palette(QColor(0x2d, 0x2d, 0x2d), QColor(0xf0, 0xf0, 0xf0))}) {
            QApplication::setPalette(theme);
            for (const auto role : {QPalette::Window, QPalette::WindowText, QPalette::Highlight})
                QCOMPARE(menu.palette().color(role), plainMenu.palette().color(role));
            QCOMPARE(menu.palette().color(QPalette::Disabled, QPalette::Text),
                     plainMenu.palette().color(QPalette::Disabled, QPalette::Text));
            // Full transparency in the Light role is what makes the etched copy vanish.
            QCOMPARE(menu.palette().color(QPalette::Disabled, QPalette::Light).alpha(), 0);
        }
        QApplication::setPalette(original);
    }
};

QTEST_MAIN(MenuIconsTest)
#include "MenuIconsTest.moc"

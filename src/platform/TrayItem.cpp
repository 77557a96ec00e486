/*
 * Decides, when the status icon is created, which backend draws it, and holds what the backends
 * share. choice() turns the override or the setting into a Choice, and create() turns that into an
 * object plus the reason it logs. The XEmbed branches may leave the pointer empty; the step after
 * the switch then fills it with TrayItemSystem.
 */
#include "platform/TrayItem.h"

#include "core/Log.h"
#include "platform/TrayItemSystem.h"
#include "platform/x11/XEmbedTrayItem.h"

#include <QGuiApplication>
#include <QPalette>
#include <QSettings>

namespace {

enum class Choice
{
    Automatic,
    XEmbed,
    StatusNotifier
};

// The environment wins over the stored setting, which is read only when the variable is empty.
// Case and outer spaces do not matter: " SNI " picks StatusNotifier. An unknown word is logged and
// treated as "auto".
Choice choice()
{
    QString value = qEnvironmentVariable("VELLOQ_TRAY");
    if (value.isEmpty())
        value = QSettings(QStringLiteral("Velloq"), QStringLiteral("Velloq"))
                    .value(QStringLiteral("statusIconBackend"))
                    .toString();
    value = value.trimmed().toLower();
    if (value == QLatin1String("xembed"))
        return Choice::XEmbed;
    if (value == QLatin1String("sni"))
        return Choice::StatusNotifier;
    if (!value.isEmpty() && value != QLatin1String("auto"))
        qCWarning(lcApp, "Unknown status icon backend \"%s\"; choosing automatically", qUtf8Printable(value));
    return Choice::Automatic;
}

} // namespace

std::unique_ptr<TrayItem> TrayItem::create(QObject* parent)
{
    std::unique_ptr<TrayItem> item;
    QString reason;
    switch (choice()) {
    case Choice::XEmbed:
        if (XEmbedTrayItem::isSupported()) {
            item = std::make_unique<XEmbedTrayItem>(parent);
            reason = QStringLiteral("chosen by setting");
        } else {
            reason = QStringLiteral("XEmbed asked for, but this is not an X11 session");
        }
        break;
    case Choice::StatusNotifier:
        reason = QStringLiteral("chosen by setting");
        break;
    case Choice::Automatic:
        if (XEmbedTrayItem::prefersXEmbed(&reason))
            item = std::make_unique<XEmbedTrayItem>(parent);
        break;
    }
    if (!item)
        item = std::make_unique<TrayItemSystem>(parent);
    qCInfo(lcApp, "Status icon: %s (%s)", qUtf8Printable(backendName(item->backend())),
           qUtf8Printable(reason));
    return item;
}

QColor TrayItem::ink() const
{
    // Panels mostly follow the desktop's window colours.
    const bool darkPanel = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    // Lightness runs from 0 to 255, so a window colour of #303030 (48) gets the light ink and
    // #f0f0f0 (240) the dark one.
    return darkPanel ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x20, 0x20, 0x20);
}

QString TrayItem::backendName(Backend backend)
{
    switch (backend) {
    case Backend::XEmbed:
        return QStringLiteral("XEmbed tray");
    case Backend::StatusNotifier:
        return QStringLiteral("StatusNotifierItem");
    }
    return {};
}

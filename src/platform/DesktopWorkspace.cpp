/*
 * Reveals files over D-Bus, picks file icons and opens URLs. For a list that is not empty,
 * reveal() returns without waiting and reports through revealed(), either after the file manager's
 * reply or after the opener was called on a folder. open() goes through the same opener, so a
 * replacement given to the constructor serves both.
 */
#include "DesktopWorkspace.h"

#include "core/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>

namespace {

using namespace Qt::StringLiterals;

QIcon themeIcon(const QMimeType& type)
{
    // The specific name goes first, the generic one second; an empty result lets icon() go on to
    // its own fallbacks.
    for (const QString& name : {type.iconName(), type.genericIconName()}) {
        if (!name.isEmpty() && QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    }
    return {};
}

} // namespace

DesktopWorkspace::DesktopWorkspace(QDBusConnection bus, std::function<bool(const QUrl&)> opener,
                                   QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_opener(std::move(opener))
{
    if (!m_opener)
        m_opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void DesktopWorkspace::reveal(const QList<QUrl>& fileUrls)
{
    if (fileUrls.isEmpty())
        return;
    QStringList uris;
    for (const QUrl& url : fileUrls)
        uris.append(url.toString(QUrl::FullyEncoded));
    QDBusMessage call =
        QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s, u"/org/freedesktop/FileManager1"_s,
                                       u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    // ShowItems takes the URIs and a startup id, left empty here.
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, int(revealTimeout.count())), this);
    // Only the first file's folder is opened on failure: for /a/x.txt and /b/y.txt that is /a. A
    // time-out counts as a failure too.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(fileUrls.first().toLocalFile()).absolutePath());
    // With this object as the context, the handler is dropped if the workspace is destroyed before
    // the reply.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, folder](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (!w->isError()) {
            emit revealed(true);
            return;
        }
        qCInfo(lcFinder).noquote() << "No file manager to reveal files:" << w->error().message();
        m_opener(folder);
        emit revealed(false);
    });
}

QIcon DesktopWorkspace::icon(const QString& path) const
{
    // A static initialiser, so the fallback theme is settled once per process and before the first
    // lookup below.
    static const bool fallbackSet = [] {
        // Without a desktop Qt's theme is hicolor, which has no file-type icons.
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == "hicolor"_L1)
            QIcon::setFallbackThemeName(u"Adwaita"_s);
        return true;
    }();
    Q_UNUSED(fallbackSet);
    // Content and name: by name alone a folder reads as application/octet-stream.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchDefault);
    QIcon icon = themeIcon(type);
    if (icon.isNull() && QFileInfo(path).isDir())
        icon = QIcon::fromTheme(u"folder"_s);
    if (icon.isNull())
        icon = QIcon::fromTheme(u"text-x-generic"_s);
    // The last resort comes from Qt's own resources and needs no icon theme.
    if (icon.isNull())
        icon = QIcon(u":/qt-project.org/styles/commonstyle/images/file-128.png"_s);
    return icon;
}

bool DesktopWorkspace::open(const QUrl& url)
{
    return m_opener(url);
}

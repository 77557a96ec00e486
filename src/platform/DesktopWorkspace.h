#pragma once

#include "Workspace.h"

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <functional>

// The freedesktop desktop: org.freedesktop.FileManager1 to reveal files (the
// containing folder opened instead when no file manager answers), the icon theme and
// the MIME database for icons, QDesktopServices to open URLs.
class DesktopWorkspace : public QObject, public Workspace
{
    Q_OBJECT
public:
    // `opener` opens folders and links (QDesktopServices::openUrl by default);
    // tests replace it to see the fallback without starting a real application.
    explicit DesktopWorkspace(QDBusConnection bus = QDBusConnection::sessionBus(),
                              std::function<bool(const QUrl&)> opener = {}, QObject* parent = nullptr);

    void reveal(const QList<QUrl>& fileUrls) override;
    QIcon icon(const QString& path) const override;
    bool open(const QUrl& url) override;

    // Activating a file manager can take a while; past this, open the folder.
    std::chrono::milliseconds revealTimeout{5000};

signals:
    // Emitted once the file manager answered (true) or the folder was opened instead (false).
    void revealed(bool viaFileManager);

private:
    QDBusConnection m_bus;
    std::function<bool(const QUrl&)> m_opener;
};

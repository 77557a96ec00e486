#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QUrl>

// The desktop around the application: the file manager, file icons, opening links.
class Workspace
{
public:
    virtual ~Workspace() = default;

    // Shows the files selected in the file manager. Returns at once.
    virtual void reveal(const QList<QUrl>& fileUrls) = 0;
    // The icon of the file's type; never a null icon.
    virtual QIcon icon(const QString& path) const = 0;
    // Has the desktop open the URL; false when nothing could.
    virtual bool open(const QUrl& url) = 0;
};

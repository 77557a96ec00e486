#pragma once

#include "platform/Workspace.h"

// Records what the application asked of the desktop, for tests.
class RecordingWorkspace : public Workspace
{
public:
    QList<QList<QUrl>> revealed;
    QList<QUrl> opened;

    void reveal(const QList<QUrl>& fileUrls) override { revealed.append(fileUrls); }
    QIcon icon(const QString&) const override;
    bool open(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }
};

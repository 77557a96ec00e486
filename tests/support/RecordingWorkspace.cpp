#include "RecordingWorkspace.h"

#include <QPixmap>

QIcon RecordingWorkspace::icon(const QString&) const
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::gray);
    return QIcon(pixmap);
}

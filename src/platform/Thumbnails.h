#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QSize>
#include <QString>

// Pictures of files' content for previews. Main thread; the rendering itself happens elsewhere.
class Thumbnails
{
public:
    virtual ~Thumbnails() = default;

    // A picture of the file at `path` that fits in `pixels` (device pixels), or a null image
    // when nothing can render it (missing file, a type without previews). Never throws.
    virtual QCoro::Task<QImage> thumbnail(QString path, QSize pixels) = 0;
};

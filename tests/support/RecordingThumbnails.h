#pragma once

#include "platform/Thumbnails.h"

#include <QList>
#include <QObject>

#include <memory>

class CancelToken;

// Thumbnails for tests: records every request and answers it only when the test delivers.
class RecordingThumbnails : public QObject, public Thumbnails
{
    Q_OBJECT
public:
    struct Request
    {
        QString path;
        QSize pixels;
        bool answered = false;
        QImage image;
        std::shared_ptr<CancelToken> latch;
    };
    QList<Request> requests;

    QCoro::Task<QImage> thumbnail(QString path, QSize pixels) override;
    // Answers request `index` with `image` (a null image: nothing could render it).
    void deliver(int index, const QImage& image);
};

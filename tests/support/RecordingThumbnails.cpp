#include "RecordingThumbnails.h"

#include "core/CancelToken.h"

#include <QCoroSignal>

QCoro::Task<QImage> RecordingThumbnails::thumbnail(QString path, QSize pixels)
{
    const auto latch = std::make_shared<CancelToken>();
    requests.append(Request{path, pixels, false, {}, latch});
    const qsizetype index = requests.size() - 1;
    co_await qCoro(latch.get(), &CancelToken::cancelled);
    co_return requests[index].image;
}

void RecordingThumbnails::deliver(int index, const QImage& image)
{
    requests[index].answered = true;
    requests[index].image = image;
    requests[index].latch->cancel();
}

// velloq-thumbnail SOURCE TARGET MAX-WIDTH MAX-PIXELS
//
// Writes a JPEG card picture of the PNG, JPEG, GIF or WebP image SOURCE to TARGET, at most
// MAX-WIDTH pixels wide. velloq-server runs it for files anyone may upload, so it limits
// itself first (memory, CPU time, output size) and reads the image's size from its header,
// refusing more than MAX-PIXELS pixels before any pixel is decoded.
// Exit status: 0 made, 3 refused (not such an image, too large, broken), 1 failed otherwise.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

constexpr int refused = 3;

void limit(int resource, rlim_t value)
{
    rlimit limit{value, value};
    if (::setrlimit(resource, &limit) != 0)
        std::perror("velloq-thumbnail: setrlimit");
}

int refuse(const QString& source, const QString& why)
{
    std::fprintf(stderr, "velloq-thumbnail: no picture of %s: %s\n", qPrintable(source), qPrintable(why));
    return refused;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: velloq-thumbnail SOURCE TARGET MAX-WIDTH MAX-PIXELS\n");
        return 2;
    }
    const long long maxWidth = std::atoll(argv[3]);
    const long long maxPixels = std::atoll(argv[4]);
    if (maxWidth <= 0 || maxPixels <= 0)
        return 2;
#ifndef __SANITIZE_ADDRESS__ // which reserves terabytes of address space up front
    // Room for the decoded picture (4 bytes a pixel), its scaled copy and the libraries.
    limit(RLIMIT_AS, static_cast<rlim_t>(maxPixels) * 8 + (512ULL << 20));
#endif
    limit(RLIMIT_CPU, 30);
    limit(RLIMIT_FSIZE, 32ULL << 20);
    limit(RLIMIT_CORE, 0);
    ::umask(077); // beside the blobs, as private as they are

    QCoreApplication app(argc, argv);
    // Qt scales on a thread pool as wide as the machine; each thread's stack and allocation
    // arena count against the address-space limit, and a thread that cannot start leaves
    // the scaling waiting for ever. One is enough off the request path.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString target = QString::fromLocal8Bit(argv[2]);

    QImageReader reader(source);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg" && format != "gif" && format != "webp")
        return refuse(source, format.isEmpty() ? QStringLiteral("not an image") : "a " + format + " image");
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return refuse(source, QStringLiteral("no size in its header"));
    const long long pixels = static_cast<long long>(size.width()) * size.height();
    if (pixels > maxPixels)
        return refuse(source, QStringLiteral("%1 × %2 pixels is more than %3")
                                  .arg(size.width())
                                  .arg(size.height())
                                  .arg(maxPixels));
    // The decoder's own guard agrees with the header check (in MiB, 4 bytes a pixel).
    QImageReader::setAllocationLimit(static_cast<int>(pixels * 4 / (1 << 20)) + 16);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return refuse(source, reader.errorString());

    QImage card(image.size(), QImage::Format_RGB32);
    card.fill(Qt::white); // transparent parts on white, as most pages show them
    {
        QPainter painter(&card);
        painter.drawImage(0, 0, image);
    }
    image = QImage();
    if (card.width() > maxWidth)
        card = card.scaledToWidth(static_cast<int>(maxWidth), Qt::SmoothTransformation);

    QImageWriter writer(target, "jpeg");
    writer.setQuality(85);
    if (!writer.write(card)) {
        std::fprintf(stderr, "velloq-thumbnail: cannot write %s: %s\n", qPrintable(target),
                     qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}

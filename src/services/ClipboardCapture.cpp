#include "Clipboard.h"

#include "ClipboardTypes.h"
#include "FolderArchive.h"

#include "core/APIError.h"
#include "core/FileError.h"
#include "core/Log.h"
#include "core/ServiceFileName.h"
#include "platform/Pasteboard.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <QtConcurrent>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace Clipboard {

namespace {

using namespace Qt::StringLiterals;

constexpr qsizetype maxFiles = 100;

QString lastComponent(const QString& path)
{
    return QFileInfo(QDir::cleanPath(path)).fileName();
}

// A new "Velloq-<UUID>.zip" archive of `folder` in the temporary folder.
QString zipped(const QString& folder)
{
    const QString archive =
        QDir(QDir::tempPath())
            .filePath(u"Velloq-%1.zip"_s.arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    try {
        FolderArchive::zip(folder, archive);
    } catch (const Error& error) {
        qCWarning(lcAccount, "Could not archive %s: %s", qUtf8Printable(folder),
                  qUtf8Printable(error.description()));
        throw APIError(u"%1 could not be compressed."_s.arg(lastComponent(folder)));
    }
    return archive;
}

} // namespace

ClipboardPayload filesPayload(const QList<QUrl>& urls)
{
    ClipboardPayload payload;
    payload.kind = u"files"_s;
    payload.originals = urls.mid(0, maxFiles);
    try {
        for (const QUrl& url : std::as_const(payload.originals)) {
            const QString path = url.toLocalFile();
            struct stat status;
            if (::stat(QFile::encodeName(path).constData(), &status) != 0)
                throw FileError::reading(QString::fromLocal8Bit(std::strerror(errno)), path);
            MessagePart part;
            part.name = ServiceFileName::from(lastComponent(path));
            part.item = payload.parts.size();
            if (S_ISDIR(status.st_mode)) {
                const QString archive = zipped(path);
                payload.temporary.append(QUrl::fromLocalFile(archive));
                part.type = folderType();
                part.size = std::max<qint64>(QFileInfo(archive).size(), 0);
                payload.sources.append(QUrl::fromLocalFile(archive));
            } else {
                part.size = std::max<qint64>(status.st_size, 0);
                payload.sources.append(url);
            }
            payload.parts.append(part);
        }
    } catch (...) {
        // Nobody else will ever see these archives.
        payload.cleanUp();
        throw;
    }
    return payload;
}

ClipboardPayload pasteboardPayload(const QList<PasteboardItem>& items, const std::optional<QString>& text)
{
    ClipboardPayload payload;
    payload.kind = u"pasteboard"_s;
    for (qsizetype i = 0; i < items.size(); ++i) {
        for (const auto& [type, bytes] : ClipboardTypes::read(items[i])) {
            MessagePart part;
            part.type = type;
            part.item = i;
            part.size = bytes.size();
            payload.parts.append(part);
            payload.sources.append(bytes);
        }
    }
    if (payload.parts.isEmpty())
        throw APIError(u"The clipboard is empty, or holds content Velloq cannot send."_s);
    payload.text = text;
    return payload;
}

QCoro::Task<ClipboardPayload> filesPayloadOffThread(QList<QUrl> urls)
{
    // Exceptions do not cross QFuture unless they are QExceptions: carry them over.
    struct Outcome
    {
        ClipboardPayload payload;
        std::exception_ptr error;
    };
    // Named: g++ 12 mishandles temporaries inside a co_await expression.
    QFuture<Outcome> work = QtConcurrent::run([urls] {
        Outcome outcome;
        try {
            outcome.payload = filesPayload(urls);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    const Outcome outcome = co_await work;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.payload;
}

QCoro::Task<ClipboardPayload> capture(const Pasteboard& pasteboard)
{
    const QList<QUrl> urls = pasteboard.fileUrls();
    if (urls.isEmpty())
        co_return pasteboardPayload(pasteboard.items(ClipboardTypes::wanted), pasteboard.string());
    co_return co_await filesPayloadOffThread(urls);
}

} // namespace Clipboard

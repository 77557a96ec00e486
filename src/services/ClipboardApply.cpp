#include "Clipboard.h"

#include "ClipboardTypes.h"
#include "FolderArchive.h"

#include "core/APIError.h"
#include "core/FileError.h"
#include "core/Log.h"
#include "platform/Pasteboard.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QUuid>

#include <filesystem>
#include <system_error>

namespace Clipboard {

namespace {

using namespace Qt::StringLiterals;
namespace fs = std::filesystem;

constexpr qint64 pieceSize = 1 << 20;

APIError incomplete()
{
    return APIError(u"The content arrived incomplete."_s);
}

fs::path native(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

FileError fileError(const std::error_code& error, const QString& path)
{
    return FileError::saving(QString::fromLocal8Bit(error.message().c_str()), path);
}

QString temporaryName(const QString& suffix = {})
{
    return QDir(QDir::tempPath())
        .filePath(u"Velloq-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + suffix);
}

// Copies exactly `count` bytes from `in` into a new file at `destination`. A failed
// copy leaves no half-written file under a name the user would trust.
void copy(QFile& in, qint64 count, const QString& destination)
{
    QFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw APIError(u"Could not save %1."_s.arg(QFileInfo(destination).fileName()));
    auto discard = qScopeGuard([&out] {
        out.close();
        out.remove();
    });
    for (qint64 remaining = count; remaining > 0;) {
        const QByteArray piece = in.read(std::min(remaining, pieceSize));
        if (piece.isEmpty()) {
            if (in.error() != QFileDevice::NoError)
                throw FileError(in.errorString(), in.fileName());
            throw incomplete();
        }
        if (out.write(piece) != piece.size())
            throw FileError::saving(out.errorString(), destination);
        remaining -= piece.size();
    }
    if (!out.flush())
        throw FileError::saving(out.errorString(), destination);
    out.close();
    discard.dismiss();
}

// Moves `from` to `to`, also across file systems (the temporary folder is often tmpfs).
void move(const QString& from, const QString& to)
{
    std::error_code error;
    fs::rename(native(from), native(to), error);
    if (!error)
        return;
    if (error != std::errc::cross_device_link)
        throw fileError(error, to);
    fs::copy(native(from), native(to), fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        std::error_code ignored;
        fs::remove_all(native(to), ignored);
        throw fileError(error, to);
    }
    fs::remove_all(native(from), error);
}

// Puts the whole received file at `destination` by renaming it: a file that is exactly one
// part needs no copy of what may be gigabytes. The name is taken first, so it keeps the
// permissions a new file gets here rather than the private ones of the download. False,
// with nothing changed, where a rename cannot do it (another file system).
bool adopt(const QString& data, const QString& destination)
{
    QFile placeholder(destination);
    if (!placeholder.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const QFileDevice::Permissions permissions = placeholder.permissions();
    placeholder.close();
    std::error_code error;
    fs::rename(native(data), native(destination), error);
    if (error) {
        placeholder.remove();
        return false;
    }
    QFile::setPermissions(destination, permissions);
    return true;
}

// Unpacks a received folder archive into `folder` under `name`. An archive that does
// not unpack safely into exactly one folder is kept as "<name>.zip" instead.
QUrl unzip(const QString& archive, const QString& name, const QString& folder)
{
    const QString unpacked = temporaryName();
    std::error_code error;
    fs::create_directories(native(unpacked), error);
    if (error)
        throw fileError(error, unpacked);
    const auto removeUnpacked = qScopeGuard([&unpacked] {
        std::error_code ignored;
        fs::remove_all(native(unpacked), ignored);
    });

    bool unpackedWell = true;
    try {
        FolderArchive::unpack(archive, unpacked);
    } catch (const Error& refusal) {
        qCWarning(lcAccount, "Received folder %s kept as an archive: %s", qUtf8Printable(name),
                  qUtf8Printable(refusal.description()));
        unpackedWell = false;
    }
    QStringList entries;
    for (fs::directory_iterator it(native(unpacked), error), end; !error && it != end; it.increment(error)) {
        const QString entry = QFile::decodeName(it->path().filename().c_str());
        if (entry != "__MACOSX"_L1)
            entries.append(entry);
    }
    if (error)
        throw fileError(error, unpacked);

    if (unpackedWell && entries.size() == 1) {
        const QString destination = unique(QDir(folder).filePath(name));
        move(QDir(unpacked).filePath(entries.first()), destination);
        return QUrl::fromLocalFile(destination);
    }
    const QString destination = unique(QDir(folder).filePath(name + u".zip"_s));
    fs::copy_file(native(archive), native(destination), error);
    if (error)
        throw fileError(error, destination);
    return QUrl::fromLocalFile(destination);
}

// `downloads`, or the user's Downloads folder when empty; made when missing.
QString downloadsFolder(QString downloads)
{
    if (downloads.isEmpty())
        downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty())
        throw FileError(u"There is no Downloads folder."_s);
    std::error_code error;
    fs::create_directories(native(downloads), error);
    if (error)
        throw fileError(error, downloads);
    return downloads;
}

// The name a representation too large for the clipboard is saved under.
QString oversizedName(const QString& type)
{
    using namespace ClipboardTypes;
    static const QList<std::pair<QString, QString>> names = {
        {plainText, u"Text.txt"_s}, {rtf, u"Text.rtf"_s},    {html, u"Text.html"_s},
        {url, u"Link.txt"_s},       {png, u"Image.png"_s},   {jpeg, u"Image.jpg"_s},
        {gif, u"Image.gif"_s},      {heic, u"Image.heic"_s}, {tiff, u"Image.tiff"_s},
        {pdf, u"Document.pdf"_s},   {mpeg4, u"Video.mp4"_s}, {quickTime, u"Video.mov"_s},
    };
    for (const auto& [identifier, name] : names) {
        if (identifier == type)
            return name;
    }
    return u"File"_s;
}

QList<QUrl> applyFiles(const Message& message, QFile& data, QString downloads)
{
    downloads = downloadsFolder(downloads);

    // The received file is this one part as it stands.
    const bool whole = message.parts.size() == 1 && message.parts.first().size == data.size();
    QList<QUrl> saved;
    for (const MessagePart& part : message.parts) {
        const QString name = savedName(part.name);
        if (part.type != folderType()) {
            const QString destination = unique(QDir(downloads).filePath(name));
            if (!whole || !adopt(data.fileName(), destination))
                copy(data, part.size, destination);
            saved.append(QUrl::fromLocalFile(destination));
            continue;
        }
        if (whole) {
            saved.append(unzip(data.fileName(), name, downloads));
            continue;
        }
        const QString archive = temporaryName(u".zip"_s);
        const auto removeArchive = qScopeGuard([&archive] { QFile::remove(archive); });
        copy(data, part.size, archive);
        saved.append(unzip(archive, name, downloads));
    }
    return saved;
}

ReceivedContent pasteboardContent(const Message& message, QFile& data, const QString& downloads, qint64 limit)
{
    ReceivedContent content;
    // By item number, each with its representations by type identifier in arrival order.
    QMap<qint64, PasteboardItem> received;
    for (const MessagePart& part : message.parts) {
        if (!part.type || part.size < 0 || part.size > data.size() - data.pos())
            throw incomplete();
        if (part.size > limit) {
            // Held in memory, served to every application that asks and copied again by
            // each: too much for a clipboard. As a file nothing is lost.
            const QString destination =
                unique(QDir(downloadsFolder(downloads)).filePath(oversizedName(*part.type)));
            // A message that is this one part is the received file as it stands.
            const bool whole = message.parts.size() == 1 && part.size == data.size();
            if (!whole || !adopt(data.fileName(), destination))
                copy(data, part.size, destination);
            qCInfo(lcAccount, "Received %s of %lld bytes saved as %s: the clipboard takes at most %lld bytes",
                   qUtf8Printable(*part.type), static_cast<long long>(part.size), qUtf8Printable(destination),
                   static_cast<long long>(limit));
            content.files.append(QUrl::fromLocalFile(destination));
            continue;
        }
        const QByteArray bytes = data.read(part.size);
        if (bytes.size() != part.size)
            throw incomplete();
        received[part.item].setData(*part.type, bytes);
    }

    int refused = 0;
    for (PasteboardItem& item : received) {
        const auto png = item.data(ClipboardTypes::png);
        if (png && !item.data(ClipboardTypes::tiff)) {
            // Applications that paste only TIFF still get the image.
            QImage image;
            QByteArray tiff;
            QBuffer buffer(&tiff);
            if (image.loadFromData(*png, "PNG") && buffer.open(QIODevice::WriteOnly) &&
                image.save(&buffer, "TIFF"))
                item.setData(ClipboardTypes::tiff, tiff);
        }
        PasteboardItem local;
        for (const auto& [type, bytes] : item.representations) {
            if (type == ClipboardTypes::url && !ClipboardTypes::receivedLink(bytes)) {
                qCWarning(lcAccount, "A received link was refused: it is not one web or mail address");
                ++refused;
                continue;
            }
            for (const auto& [mime, representation] : ClipboardTypes::mimeRepresentations(type, bytes)) {
                if (!local.data(mime))
                    local.setData(mime, representation);
            }
        }
        for (const auto& [type, bytes] : item.representations) {
            // Converting rich text is the slow part: only when there is no real text.
            if (local.data(u"text/plain"_s))
                break;
            if (const auto text = ClipboardTypes::plainAlternative(type, bytes))
                local.setData(u"text/plain"_s, *text);
        }
        if (!local.representations.isEmpty())
            content.items.append(local);
    }
    // Only a refused link arrived: an empty clipboard would say nothing about why.
    if (content.items.isEmpty() && content.files.isEmpty() && refused > 0)
        throw APIError(u"The link that arrived is not a web or mail address."_s);
    return content;
}

} // namespace

ReceivedContent receive(const Message& message, const QString& data, const QString& downloads, qint64 limit)
{
    QFile file(data);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(file.errorString(), file.fileName());
    if (message.kind == "files"_L1)
        return ReceivedContent{{}, applyFiles(message, file, downloads)};
    return pasteboardContent(message, file, downloads, limit);
}

QList<QUrl> place(const Message& message, const ReceivedContent& content, Pasteboard& pasteboard)
{
    if (message.kind != "files"_L1 && (!content.items.isEmpty() || content.files.isEmpty())) {
        if (!pasteboard.writeItems(content.items))
            throw APIError(u"Velloq could not write to the clipboard."_s);
        return content.files;
    }
    // The files are saved either way; only pasting them at once is lost.
    const bool written =
        content.files.isEmpty() ? pasteboard.writeItems({}) : pasteboard.writeFileUrls(content.files);
    if (!written)
        qCWarning(lcAccount, "The clipboard did not take the received files");
    return content.files;
}

QList<QUrl> apply(const Message& message, const QUrl& data, Pasteboard& pasteboard, const QString& downloads,
                  qint64 limit)
{
    return place(message, receive(message, data.toLocalFile(), downloads, limit), pasteboard);
}

} // namespace Clipboard

/*
 * Packs a folder into a ZIP with libzip and unpacks one again. Packing walks the tree and
 * registers entries through addEntry; libzip reads the file contents only when the archive is
 * closed. Unpacking runs in two phases: readEntries turns the directory of the archive into Entry
 * records, and sizes, free space and link targets are checked on those before the disk is touched.
 * Then folders and files are written, links after them, and folder modes and times at the very
 * end. Failures travel as Error exceptions, with scoped handles doing the cleanup.
 */
#include "FolderArchive.h"

#include "ZipLibrary.h"

#include "core/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>

namespace {

using namespace Qt::StringLiterals;

// Bytes moved per read while a file is unpacked, so memory use does not grow with the entry's
// size.
constexpr qint64 pieceSize = 1 << 20;
// Ends the walk in staysInside when links point at each other: a to b to a would otherwise be
// replaced forever.
constexpr int maxLinkHops = 40;

// Discards rather than closes, so an archive being made is dropped without being written when an
// exception unwinds. A successful close therefore has to release the handle first.
struct ZipCloser
{
    void operator()(zip_t* archive) const { ZipLibrary::get().discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct FileCloser
{
    void operator()(zip_file_t* file) const { ZipLibrary::get().fclose(file); }
};

// The default argument is evaluated at the call, so call this before anything else that could
// change errno.
QString systemError(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// When opening fails there is no archive to ask for the reason, only an int code. The text belongs
// to the zip_error_t, so it is copied into a QString before errorFini.
QString openError(int code)
{
    zip_error_t error;
    ZipLibrary::get().errorInitWithCode(&error, code);
    const QString text = QString::fromUtf8(ZipLibrary::get().errorStrerror(&error));
    ZipLibrary::get().errorFini(&error);
    return text;
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// --- making archives ---

zip_int64_t addEntry(zip_t* archive, const std::string& name, const std::filesystem::path& path,
                     const struct stat& status)
{
    // Result: the entry's index, -1 when libzip refused (its message is then on the archive), or
    // -2 for a file type that is left out. Callers tell the two negatives apart.
    zip_int64_t index = -1;
    if (S_ISDIR(status.st_mode)) {
        // libzip adds the trailing slash to the name, which is how readEntries recognises a folder
        // when no Unix mode is present.
        index = ZipLibrary::get().dirAdd(archive, name.c_str(), ZIP_FL_ENC_GUESS);
    } else if (S_ISLNK(status.st_mode)) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(path, error).string();
        if (error)
            throw Error(QString::fromLocal8Bit(error.message().c_str()));
        // The last argument of sourceBuffer hands the buffer to libzip, which releases it with
        // free, so it must come from malloc. It is read at close, long after `target` is gone.
        void* copy = std::malloc(target.size() + 1);
        std::memcpy(copy, target.data(), target.size());
        zip_source_t* source = ZipLibrary::get().sourceBuffer(archive, copy, target.size(), 1);
        if (!source) {
            // No source was made, so the buffer is still ours.
            std::free(copy);
            return -1;
        }
        // fileAdd takes over the source only on success; after a failure it must be freed here,
        // and the buffer goes with it.
        index = ZipLibrary::get().fileAdd(archive, name.c_str(), source, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            ZipLibrary::get().sourceFree(source);
            return -1;
        }
        ZipLibrary::get().setFileCompression(archive, index, ZIP_CM_STORE, 0);
    } else if (S_ISREG(status.st_mode)) {
        // Only the path is noted now, from offset 0 to the end of the file. The file must still be
        // there when the archive is closed.
        zip_source_t* source = ZipLibrary::get().sourceFile(archive, path.c_str(), 0, 0);
        if (!source)
            return -1;
        index = ZipLibrary::get().fileAdd(archive, name.c_str(), source, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            ZipLibrary::get().sourceFree(source);
            return -1;
        }
    } else {
        // Sockets, pipes and devices mean nothing on another computer.
        return -2;
    }
    if (index < 0)
        return -1;
    // Unix archives keep the whole st_mode, type bits included, in the upper 16 bits: a regular
    // file with 0755 has mode 0x81ED and is stored as 0x81ED0000. readEntries shifts it back the
    // same way, and without the type bits a link would come out as a plain file.
    ZipLibrary::get().fileSetExternalAttributes(archive, index, 0, ZIP_OPSYS_UNIX,
                                                zip_uint32_t(status.st_mode & 0xFFFF) << 16);
    ZipLibrary::get().fileSetMtime(archive, index, status.st_mtime, 0);
    return index;
}

// --- unpacking ---

enum class Kind
{
    Folder,
    File,
    Link
};

// One archive entry after its name has been checked. `components` is never empty, `mode` holds
// permission bits without the file type, `size` is what the archive announces, and an `mtime` of 0
// means unknown.
struct Entry
{
    zip_uint64_t index = 0;
    QStringList components;
    Kind kind = Kind::File;
    mode_t mode = 0;
    qint64 size = 0;
    time_t mtime = 0;
};

// The entry's path below the target, or nothing when it could land anywhere else.
std::optional<QStringList> safeComponents(const QString& name)
{
    // An embedded zero would cut the path short once it reaches a system call, so the checked name
    // and the used name would differ.
    if (name.startsWith(u'/') || name.contains(QChar(0)))
        return std::nullopt;
    QStringList components;
    for (const QString& component : name.split(u'/')) {
        // Empty and "." parts are dropped, so "a//./b/" becomes [a, b] and "./" becomes an empty
        // list, which readEntries skips.
        if (component.isEmpty() || component == "."_L1)
            continue;
        if (component == ".."_L1)
            return std::nullopt;
        components.append(component);
    }
    return components;
}

// Whether link `at` with `target` resolves strictly inside its top-level folder, following
// the archive's own links (the target folder holds nothing else) the way the kernel would.
// Climbing to the unpacking folder is refused even on the way back down: the top folder is
// moved and renamed afterwards, and a link to it would loop.
bool staysInside(const QStringList& at, const QString& target, const QHash<QString, QString>& links)
{
    // A link needs at least a top folder and its own name: [top, link] may pass, [link] alone is
    // refused.
    if (target.isEmpty() || target.startsWith(u'/') || at.size() < 2)
        return false;
    // Resolution starts in the folder that holds the link. For top/a/link with target "../b" it
    // goes [top, a], [top], [top, b] and is accepted.
    QStringList resolved = at.mid(0, at.size() - 1);
    QStringList pending = target.split(u'/');
    int hops = 0;
    while (!pending.isEmpty()) {
        const QString component = pending.takeFirst();
        if (component.isEmpty() || component == "."_L1)
            continue;
        if (component == ".."_L1) {
            // Going up from [top] would reach the unpacking folder. So top/link with target
            // "../top/x" is refused here, although it would end inside again.
            if (resolved.size() < 2)
                return false;
            resolved.removeLast();
            continue;
        }
        resolved.append(component);
        // Looked up after each step, because a link in the middle of a path changes where the
        // following parts, ".." above all, lead.
        const auto link = links.constFind(resolved.join(u'/'));
        if (link == links.cend())
            continue;
        if (++hops > maxLinkHops || link->startsWith(u'/') || link->isEmpty())
            return false;
        // The link's name gives way to its target, which counts from the folder holding that link;
        // the parts not yet walked follow behind it.
        resolved.removeLast();
        pending = link->split(u'/') + pending;
    }
    // A target that ends on the top folder itself, such as ".." in top/a/link, leaves one
    // component and is refused.
    return resolved.size() >= 2;
}

QList<Entry> readEntries(zip_t* archive, qint64 limit)
{
    QList<Entry> entries;
    const zip_int64_t count = ZipLibrary::get().getNumEntries(archive, 0);
    // Compared before the loop, so an oversized archive costs no Entry records.
    if (count > limit)
        throw Error(u"%1 entries"_s.arg(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        ZipLibrary::get().statInit(&stat);
        if (ZipLibrary::get().statIndex(archive, zip_uint64_t(i), 0, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_NAME))
            throw Error(u"Unreadable entry %1"_s.arg(i));
        const QString name = QString::fromUtf8(stat.name);
        const auto components = safeComponents(name);
        if (!components)
            throw Error(u"Entry outside the folder: %1"_s.arg(name));
        if (components->isEmpty())
            continue;
        if (components->first() == "__MACOSX"_L1)
            continue;

        Entry entry;
        entry.index = zip_uint64_t(i);
        entry.components = *components;
        // A size the archive does not give counts as 0, and writeFile then refuses the entry if it
        // holds data. A size too large for qint64 turns negative and is refused in unpack.
        entry.size = (stat.valid & ZIP_STAT_SIZE) ? qint64(stat.size) : 0;
        entry.mtime = (stat.valid & ZIP_STAT_MTIME) ? stat.mtime : 0;
        // Without Unix attributes the trailing slash is the only sign of a folder, and the usual
        // 0755 or 0644 is assumed.
        entry.kind = name.endsWith(u'/') ? Kind::Folder : Kind::File;
        entry.mode = entry.kind == Kind::Folder ? 0755 : 0644;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (ZipLibrary::get().fileGetExternalAttributes(archive, entry.index, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
            const mode_t mode = mode_t(attributes >> 16);
            if (S_ISLNK(mode))
                entry.kind = Kind::Link;
            else if (S_ISDIR(mode))
                entry.kind = Kind::Folder;
            else if (S_ISREG(mode) || (mode & S_IFMT) == 0)
                entry.kind = name.endsWith(u'/') ? Kind::Folder : Kind::File;
            else
                throw Error(u"Special file: %1"_s.arg(name));
            // Keeps the permissions and drops the set-id and sticky bits.
            entry.mode = mode & 0777;
        }
        entries.append(entry);
    }
    return entries;
}

QString readLink(zip_t* archive, const Entry& entry)
{
    // Also bounds the buffer allocated below, since the size comes from the archive. unpack has
    // already refused negative sizes.
    if (entry.size > 4096)
        throw Error(u"Link target too long"_s);
    std::unique_ptr<zip_file_t, FileCloser> file(ZipLibrary::get().fopenIndex(archive, entry.index, 0));
    if (!file)
        throw Error(QString::fromUtf8(ZipLibrary::get().strerror(archive)));
    QByteArray target(entry.size, Qt::Uninitialized);
    if (ZipLibrary::get().fread(file.get(), target.data(), zip_uint64_t(target.size())) != entry.size)
        throw Error(u"Unreadable link"_s);
    return QString::fromUtf8(target);
}

// Creates each level in turn: [a, b] makes root/a, then root/a/b. `root` itself must exist, and an
// empty list does nothing. Folders stay at 0700 until unpack sets their modes, so a read-only
// folder in the archive can still be filled.
void makeFolders(const QByteArray& root, const QStringList& components)
{
    QByteArray path = root;
    for (const QString& component : components) {
        path += '/' + native(component);
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            throw Error(systemError());
        struct stat status;
        // A file in the way, or anything but a plain folder we made, refuses the archive.
        if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
            throw Error(u"Entries collide at %1"_s.arg(QString::fromLocal8Bit(path)));
    }
}

void writeFile(zip_t* archive, const Entry& entry, const QByteArray& path)
{
    // O_EXCL refuses a path that already exists, links included, so a second entry of the same
    // name cannot overwrite the first. The file is private to the owner until its content is
    // complete.
    const int out = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        throw Error(errno == EEXIST ? u"Entries collide"_s : systemError());
    const auto closeOut = qScopeGuard([out] { ::close(out); });
    std::unique_ptr<zip_file_t, FileCloser> in(ZipLibrary::get().fopenIndex(archive, entry.index, 0));
    if (!in)
        throw Error(QString::fromUtf8(ZipLibrary::get().strerror(archive)));
    QByteArray buffer(pieceSize, Qt::Uninitialized);
    qint64 written = 0;
    for (;;) {
        const zip_int64_t got = ZipLibrary::get().fread(in.get(), buffer.data(), zip_uint64_t(buffer.size()));
        if (got < 0)
            throw Error(QString::fromUtf8(ZipLibrary::get().fileStrerror(in.get())));
        if (got == 0)
            break;
        written += got;
        // Never more than the entry announced: the size limits were checked on that.
        if (written > entry.size)
            throw Error(u"Entry larger than announced"_s);
        // write may take fewer bytes than offered, or be interrupted by a signal before taking
        // any, so it is repeated from where it stopped.
        for (qint64 done = 0; done < got;) {
            const ssize_t n = ::write(out, buffer.constData() + done, size_t(got - done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw Error(systemError());
            }
            done += n;
        }
    }
    if (written != entry.size)
        throw Error(u"Entry shorter than announced"_s);
    ::fchmod(out, entry.mode);
    // Set after the last write, which would itself move the modification time. The access time is
    // left alone, and so is the whole timestamp when the archive gave none.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {entry.mtime, 0}};
    if (entry.mtime > 0)
        ::futimens(out, times);
}

} // namespace

void FolderArchive::zip(const QString& folder, const QString& archive)
{
    namespace fs = std::filesystem;
    // cleanPath removes a trailing slash; with one, filename() would be empty and the entries
    // would have no top folder.
    const fs::path root(native(QDir::cleanPath(folder)).toStdString());
    const std::string top = root.filename().string();
    int code = 0;
    ZipHandle handle(ZipLibrary::get().open(native(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!handle)
        throw Error(openError(code));
    // Takes the message as a finished QString, because callers read it from the very handle that
    // is discarded here. The handle goes before the file is removed. It never returns: it ends by
    // throwing.
    const auto fail = [&](const QString& why) {
        handle.reset();
        QFile::remove(archive);
        throw Error(why);
    };

    struct stat status;
    // stat follows a link, so a folder given through one is packed as a folder. The entries below
    // it use lstat and stay links.
    if (::stat(root.c_str(), &status) != 0)
        fail(systemError());
    if (addEntry(handle.get(), top, root, status) < 0)
        fail(QString::fromUtf8(ZipLibrary::get().strerror(handle.get())));
    std::error_code error;
    // The error_code overloads report trouble without throwing and end the loop; the check after
    // it tells a failed walk from a finished one. Links to folders are not entered by default.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (::lstat(path.c_str(), &status) != 0)
            fail(systemError());
        // For root /home/me/photos, the file /home/me/photos/summer/a.jpg is named
        // "photos/summer/a.jpg".
        const std::string name = top + '/' + path.lexically_relative(root).generic_string();
        try {
            // Only -1 is a failure here; -2 leaves out a socket, pipe or device and the walk goes
            // on.
            if (addEntry(handle.get(), name, path, status) == -1)
                fail(QString::fromUtf8(ZipLibrary::get().strerror(handle.get())));
        } catch (const Error& failure) {
            fail(failure.description());
        }
    }
    if (error)
        fail(QString::fromLocal8Bit(error.message().c_str()));
    // Reading and compressing happen here.
    if (ZipLibrary::get().close(handle.get()) != 0)
        fail(QString::fromUtf8(ZipLibrary::get().strerror(handle.get())));
    // A successful close has already freed the archive, so the deleter must not discard it again.
    handle.release();
}

void FolderArchive::unpack(const QString& archive, const QString& into, Limits limits)
{
    int code = 0;
    ZipHandle handle(ZipLibrary::get().open(native(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!handle)
        throw Error(openError(code));
    zip_t* zip = handle.get();
    const QList<Entry> entries = readEntries(zip, limits.entries);

    qint64 total = 0;
    QHash<QString, QString> links;
    for (const Entry& entry : entries) {
        // Tested before adding, so the sum cannot overflow, and before readLink, which allocates
        // by this size.
        if (entry.size < 0 || total > std::numeric_limits<qint64>::max() - entry.size)
            throw Error(u"Impossible sizes"_s);
        total += entry.size;
        if (entry.kind == Kind::Link)
            links.insert(entry.components.join(u'/'), readLink(zip, entry));
    }
    const qint64 archiveSize = QFileInfo(archive).size();
    // Both conditions must hold. With the default limits, 1 MiB expanding to 200 MiB is refused,
    // while 1 KiB expanding to 60 MiB passes because it is under the floor. The max avoids
    // dividing by zero.
    if (total > limits.floor && total / std::max<qint64>(archiveSize, 1) >= limits.ratio)
        throw Error(u"Expands %1 bytes into %2"_s.arg(archiveSize).arg(total));
    const qint64 available = QStorageInfo(into).bytesAvailable();
    // A negative value means the free space is unknown, and the check is then skipped.
    if (available >= 0 && total > available)
        throw Error(u"Needs %1 bytes, %2 free"_s.arg(total).arg(available));
    // Needs the complete map, since a link may lead through one that comes later in the archive.
    for (auto link = links.cbegin(); link != links.cend(); ++link) {
        if (!staysInside(link.key().split(u'/'), link.value(), links))
            throw Error(u"Link leads outside the folder: %1"_s.arg(link.key()));
    }

    // Links come last, so no file or folder is ever written through one.
    const QByteArray root = native(QDir::cleanPath(into));
    // Points into `entries`, which is const and outlives it. Parents that exist only in the paths
    // of other entries are not listed and keep 0700.
    QList<const Entry*> folders;
    for (const Entry& entry : entries) {
        const QByteArray path = root + '/' + native(entry.components.join(u'/'));
        if (entry.kind == Kind::Folder) {
            makeFolders(root, entry.components);
            folders.append(&entry);
        } else if (entry.kind == Kind::File) {
            makeFolders(root, entry.components.mid(0, entry.components.size() - 1));
            writeFile(zip, entry, path);
        }
    }
    for (auto link = links.cbegin(); link != links.cend(); ++link) {
        const QStringList components = link.key().split(u'/');
        makeFolders(root, components.mid(0, components.size() - 1));
        const QByteArray path = root + '/' + native(link.key());
        if (::symlink(native(link.value()).constData(), path.constData()) != 0)
            throw Error(errno == EEXIST ? u"Entries collide"_s : systemError());
    }
    // Deepest first, and always writable by the owner, so the user can manage what arrives.
    std::sort(folders.begin(), folders.end(),
              [](const Entry* a, const Entry* b) { return a->components.size() > b->components.size(); });
    // Waits until all files and links exist, because creating something in a folder updates that
    // folder's modification time.
    for (const Entry* entry : folders) {
        const QByteArray path = root + '/' + native(entry->components.join(u'/'));
        ::chmod(path.constData(), entry->mode | 0700);
        if (entry->mtime > 0) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {entry->mtime, 0}};
            ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
}

// Uses the defaults declared in Limits.
void FolderArchive::unpack(const QString& archive, const QString& into)
{
    unpack(archive, into, Limits());
}

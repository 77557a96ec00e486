#pragma once

#include <QString>
#include <QtGlobal>

// ZIP archives of whole folders, made and unpacked with libzip. Unpacking is guarded:
// nothing in an archive can write outside the folder it is unpacked into.
class FolderArchive
{
public:
    // What an archive may expand to before it counts as a zip bomb: more than `floor`
    // bytes in all and more than `ratio` times its own size, or more than `entries`
    // entries (each costs a file and memory here, whatever its size).
    struct Limits
    {
        qint64 floor = qint64(64) << 20;
        qint64 ratio = 200;
        qint64 entries = 100'000;
    };

    // Writes a ZIP archive of `folder` to `archive` whose single top-level entry is the
    // folder itself. Unix modes (executables) go into the entries' external attributes
    // and symbolic links stay links; special files are left out. Blocks: run it off the
    // main thread. Throws Error, leaving no archive behind.
    static void zip(const QString& folder, const QString& archive);

    // Unpacks `archive` into the existing empty folder `into`, keeping permissions
    // (without set-id bits) and modification times. The whole archive is refused
    // (Error) when an entry has an absolute path or "..", a link resolves to a
    // top-level folder or outside it (the top folder is renamed or moved later), a
    // top-level entry is a link, two entries collide, an entry is a device or pipe, or the content would
    // exceed `limits` or the free space. Top-level "__MACOSX" metadata is skipped.
    // On failure `into` may hold part of the content; the caller discards it.
    static void unpack(const QString& archive, const QString& into, Limits limits);
    static void unpack(const QString& archive, const QString& into);
};

/*
 * Resolves libzip's functions at run time into one table shared by the whole process. The first
 * ZipLibrary::get() runs load(); later calls return the same table or throw again.
 */
#include "ZipLibrary.h"

#include "core/Error.h"
#include "core/Log.h"
#include "platform/RuntimeLibrary.h"

#include <optional>

namespace {

std::optional<ZipLibrary> load()
{
    // The members take their types from the zip.h used at build time, so the library named here
    // must match that header's interface.
    RuntimeLibrary library("libzip.so.4");
    ZipLibrary zip;
    // All or nothing: one missing symbol rejects the whole table, so callers of get() need no null
    // checks on the members.
    const bool complete =
        library.resolve("zip_close", zip.close) && library.resolve("zip_dir_add", zip.dirAdd) &&
        library.resolve("zip_discard", zip.discard) && library.resolve("zip_error_fini", zip.errorFini) &&
        library.resolve("zip_error_init_with_code", zip.errorInitWithCode) &&
        library.resolve("zip_error_strerror", zip.errorStrerror) &&
        library.resolve("zip_fclose", zip.fclose) && library.resolve("zip_file_add", zip.fileAdd) &&
        library.resolve("zip_file_get_external_attributes", zip.fileGetExternalAttributes) &&
        library.resolve("zip_file_set_external_attributes", zip.fileSetExternalAttributes) &&
        library.resolve("zip_file_set_mtime", zip.fileSetMtime) &&
        library.resolve("zip_file_strerror", zip.fileStrerror) &&
        library.resolve("zip_fopen_index", zip.fopenIndex) && library.resolve("zip_fread", zip.fread) &&
        library.resolve("zip_get_num_entries", zip.getNumEntries) && library.resolve("zip_open", zip.open) &&
        library.resolve("zip_set_file_compression", zip.setFileCompression) &&
        library.resolve("zip_source_buffer", zip.sourceBuffer) &&
        library.resolve("zip_source_file", zip.sourceFile) &&
        library.resolve("zip_source_free", zip.sourceFree) &&
        library.resolve("zip_stat_index", zip.statIndex) && library.resolve("zip_stat_init", zip.statInit) &&
        library.resolve("zip_strerror", zip.strerror);
    if (!complete) {
        qCCritical(lcApp, "Cannot load libzip: %s", qUtf8Printable(library.error()));
        return std::nullopt;
    }
    // The local RuntimeLibrary is destroyed on return, so the copied pointers rely on libzip
    // staying mapped after that.
    return zip;
}

} // namespace

const ZipLibrary& ZipLibrary::get()
{
    // Initialised once, even with concurrent first calls. A failed load is remembered too, so
    // installing libzip helps only after a restart.
    static const std::optional<ZipLibrary> loaded = load();
    if (!loaded)
        throw Error(QStringLiteral("Folders cannot be packed or unpacked: libzip is missing."));
    return *loaded;
}

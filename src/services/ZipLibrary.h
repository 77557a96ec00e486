#pragma once

#include <zip.h>

// libzip, opened on first use instead of linked: folders are packed and unpacked only
// when one is exchanged, and libzip brings libcrypto with it. The members are libzip's
// own functions.
struct ZipLibrary
{
    // The library, loaded on the first call. Throws Error when it cannot be loaded; the
    // loader's reason goes to the log.
    static const ZipLibrary& get();

    decltype(&::zip_close) close = nullptr;
    decltype(&::zip_dir_add) dirAdd = nullptr;
    decltype(&::zip_discard) discard = nullptr;
    decltype(&::zip_error_fini) errorFini = nullptr;
    decltype(&::zip_error_init_with_code) errorInitWithCode = nullptr;
    decltype(&::zip_error_strerror) errorStrerror = nullptr;
    decltype(&::zip_fclose) fclose = nullptr;
    decltype(&::zip_file_add) fileAdd = nullptr;
    decltype(&::zip_file_get_external_attributes) fileGetExternalAttributes = nullptr;
    decltype(&::zip_file_set_external_attributes) fileSetExternalAttributes = nullptr;
    decltype(&::zip_file_set_mtime) fileSetMtime = nullptr;
    decltype(&::zip_file_strerror) fileStrerror = nullptr;
    decltype(&::zip_fopen_index) fopenIndex = nullptr;
    decltype(&::zip_fread) fread = nullptr;
    decltype(&::zip_get_num_entries) getNumEntries = nullptr;
    decltype(&::zip_open) open = nullptr;
    decltype(&::zip_set_file_compression) setFileCompression = nullptr;
    decltype(&::zip_source_buffer) sourceBuffer = nullptr;
    decltype(&::zip_source_file) sourceFile = nullptr;
    decltype(&::zip_source_free) sourceFree = nullptr;
    decltype(&::zip_stat_index) statIndex = nullptr;
    decltype(&::zip_stat_init) statInit = nullptr;
    decltype(&::zip_strerror) strerror = nullptr;
};

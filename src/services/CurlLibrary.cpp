/*
 * Opens libcurl at run time, fills one table with its easy, slist and multi functions, and
 * initialises the library before the table is handed out. get() runs load() once and turns an
 * empty result into an exception, so a caller that gets a reference finds every member set.
 */
#include "CurlLibrary.h"

#include "core/Log.h"
#include "core/TransportError.h"
#include "platform/RuntimeLibrary.h"

#include <QNetworkReply>

#include <optional>

namespace {

// Empty when the library or one of its functions is missing; the reason is logged.
std::optional<CurlLibrary> load()
{
    RuntimeLibrary library("libcurl.so.4");
    CurlLibrary curl;
    // Kept out of the table because it is needed only here, ahead of any handle being made.
    decltype(&::curl_global_init) globalInit = nullptr;
    const bool complete = library.resolve("curl_global_init", globalInit) &&
                          library.resolve("curl_easy_init", curl.easyInit) &&
                          library.resolve("curl_easy_setopt", curl.easySetopt) &&
                          library.resolve("curl_easy_getinfo", curl.easyGetinfo) &&
                          library.resolve("curl_easy_cleanup", curl.easyCleanup) &&
                          library.resolve("curl_easy_strerror", curl.easyStrerror) &&
                          library.resolve("curl_slist_append", curl.slistAppend) &&
                          library.resolve("curl_slist_free_all", curl.slistFreeAll) &&
                          library.resolve("curl_multi_init", curl.multiInit) &&
                          library.resolve("curl_multi_setopt", curl.multiSetopt) &&
                          library.resolve("curl_multi_cleanup", curl.multiCleanup) &&
                          library.resolve("curl_multi_add_handle", curl.multiAddHandle) &&
                          library.resolve("curl_multi_remove_handle", curl.multiRemoveHandle) &&
                          library.resolve("curl_multi_socket_action", curl.multiSocketAction) &&
                          library.resolve("curl_multi_info_read", curl.multiInfoRead);
    if (!complete) {
        qCCritical(lcApp, "Cannot load libcurl: %s", qUtf8Printable(library.error()));
        return std::nullopt;
    }
    if (const CURLcode code = globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        qCCritical(lcApp, "Cannot start libcurl: error %d", int(code));
        return std::nullopt;
    }
    return curl;
}

} // namespace

const CurlLibrary& CurlLibrary::get()
{
    // A failure is remembered as an empty optional, so each later call throws again without a new
    // attempt. The throw comes after the static is set: an exception leaving its initialiser would
    // make the next call run load() again.
    static const std::optional<CurlLibrary> loaded = load();
    if (!loaded)
        throw TransportError(QNetworkReply::UnknownNetworkError,
                             QStringLiteral("The network is not available."));
    return *loaded;
}

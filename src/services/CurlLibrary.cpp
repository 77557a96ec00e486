#include "CurlLibrary.h"

#include "core/Log.h"
#include "core/TransportError.h"

#include <QNetworkReply>

#include <dlfcn.h>

#include <optional>

namespace {

template <typename Function> bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// Empty when the library or one of its functions is missing; the reason is logged.
std::optional<CurlLibrary> open()
{
    // The ABI's soname: the same library the headers describe, whatever the development link points to.
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        qCCritical(lcApp, "Cannot load libcurl: %s", ::dlerror());
        return std::nullopt;
    }
    CurlLibrary curl;
    decltype(&::curl_global_init) globalInit = nullptr;
    const bool complete = resolve(library, "curl_global_init", globalInit) &&
                          resolve(library, "curl_easy_init", curl.easyInit) &&
                          resolve(library, "curl_easy_setopt", curl.easySetopt) &&
                          resolve(library, "curl_easy_getinfo", curl.easyGetinfo) &&
                          resolve(library, "curl_easy_cleanup", curl.easyCleanup) &&
                          resolve(library, "curl_easy_strerror", curl.easyStrerror) &&
                          resolve(library, "curl_slist_append", curl.slistAppend) &&
                          resolve(library, "curl_slist_free_all", curl.slistFreeAll) &&
                          resolve(library, "curl_multi_init", curl.multiInit) &&
                          resolve(library, "curl_multi_setopt", curl.multiSetopt) &&
                          resolve(library, "curl_multi_cleanup", curl.multiCleanup) &&
                          resolve(library, "curl_multi_add_handle", curl.multiAddHandle) &&
                          resolve(library, "curl_multi_remove_handle", curl.multiRemoveHandle) &&
                          resolve(library, "curl_multi_socket_action", curl.multiSocketAction) &&
                          resolve(library, "curl_multi_info_read", curl.multiInfoRead);
    if (!complete) {
        qCCritical(lcApp, "Cannot load libcurl: %s", ::dlerror());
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
    static const std::optional<CurlLibrary> loaded = open();
    if (!loaded)
        throw TransportError(QNetworkReply::UnknownNetworkError,
                             QStringLiteral("The network is not available."));
    return *loaded;
}

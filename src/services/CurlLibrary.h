#pragma once

#include <curl/curl.h>

// libcurl, opened on the first request instead of linked: the library and what it
// pulls in (TLS stacks, LDAP, SSH, Kerberos) cost several megabytes of resident memory
// in an app that may sit idle all day. The members are libcurl's own functions;
// the library stays loaded, with curl_global_init done, until the process ends.
struct CurlLibrary
{
    // The library, loaded on the first call. Throws TransportError when it cannot be
    // loaded; the loader's reason goes to the log.
    static const CurlLibrary& get();

    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&::curl_multi_init) multiInit = nullptr;
    decltype(&::curl_multi_setopt) multiSetopt = nullptr;
    decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&::curl_multi_socket_action) multiSocketAction = nullptr;
    decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
};

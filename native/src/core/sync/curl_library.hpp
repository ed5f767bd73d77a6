#pragma once

// libcurl, opened the first time sync needs it rather than at start: with
// it come a dozen libraries of its own (TLS, SSH, LDAP and more) that every
// start would load and relocate before the window could begin to open,
// about 9 ms of it, for a feature many users never set up.

#include <curl/curl.h>

namespace crm::sync {

// The functions sync calls, found in the opened library.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_free) free;
};

// The library sync speaks through (libcurl.so.4), opened and initialised on
// the first call and kept for the life of the process. Throws CommandError
// naming the library and why it would not open; a later call tries again.
const CurlLibrary& curl();

// The same for the library of the given file name (the tests' way to a library that is missing).
CurlLibrary open_curl(const char* file_name);

} // namespace crm::sync

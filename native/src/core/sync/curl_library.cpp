/*
 * Loads libcurl at run time and hands out a table of pointers to the functions the rest of sync
 * calls through. open_curl opens the library, fills the table one symbol at a time through find,
 * then runs libcurl's global initialisation, so a caller gets a table only when all three steps
 * succeeded. curl() keeps one such table for the process, and a failure at any step leaves as a
 * CommandError.
 */
#include "core/sync/curl_library.hpp"

#include <string>

#include <dlfcn.h>

#include "core/error.hpp"

namespace crm::sync {

namespace {

// The name libcurl's ABI has had since version 7.16 (2006).
constexpr const char* k_curl_file = "libcurl.so.4";

// Function is deduced from the table field passed as into, so the cast gives the pointer the type
// curl.h declares; the compiler cannot check that symbol names that same function.
template <typename Function>
void find(void* library, const char* file_name, const char* symbol, Function& into) {
    void* found = dlsym(library, symbol);
    if (found == nullptr) {
        throw CommandError(std::string("sync cannot start: ") + file_name + " has no " + symbol +
                           " (libcurl 7.62 or later is needed)");
    }
    into = reinterpret_cast<Function>(found);
}

} // namespace

CurlLibrary open_curl(const char* file_name) {
    // Kept open: the functions found in it are used until the process ends.
    void* library = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror may return null, and appending a null pointer to a std::string is undefined,
        // hence the fallback text.
        const char* why = dlerror();
        throw CommandError(std::string("sync cannot start: its network library ") + file_name +
                           " could not be loaded (" + (why != nullptr ? why : "unknown error") + ")");
    }
    CurlLibrary lib{};
    find(library, file_name, "curl_global_init", lib.global_init);
    find(library, file_name, "curl_easy_init", lib.easy_init);
    find(library, file_name, "curl_easy_cleanup", lib.easy_cleanup);
    find(library, file_name, "curl_easy_reset", lib.easy_reset);
    find(library, file_name, "curl_easy_setopt", lib.easy_setopt);
    find(library, file_name, "curl_easy_perform", lib.easy_perform);
    find(library, file_name, "curl_easy_getinfo", lib.easy_getinfo);
    find(library, file_name, "curl_easy_strerror", lib.easy_strerror);
    find(library, file_name, "curl_slist_append", lib.slist_append);
    find(library, file_name, "curl_slist_free_all", lib.slist_free_all);
    find(library, file_name, "curl_url", lib.url);
    find(library, file_name, "curl_url_cleanup", lib.url_cleanup);
    find(library, file_name, "curl_url_set", lib.url_set);
    find(library, file_name, "curl_url_get", lib.url_get);
    find(library, file_name, "curl_free", lib.free);
    // Run before the table is returned, so no caller reaches another libcurl function ahead of it.
    if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        throw CommandError(std::string("sync cannot start: ") + file_name + " could not initialise");
    }
    return lib;
}

const CurlLibrary& curl() {
    // Made once, by whichever thread asks first; a throw leaves it to be tried again.
    static const CurlLibrary lib = open_curl(k_curl_file);
    return lib;
}

} // namespace crm::sync

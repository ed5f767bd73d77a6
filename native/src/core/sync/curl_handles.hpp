#pragma once

// Owning handles for libcurl's objects, and the URL questions the sync's HTTP
// and the mail check's IMAP both ask, over the library curl() opened.

#include <memory>
#include <string>

#include "core/sync/curl_library.hpp"

namespace crm::sync {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
struct TextDeleter {
    void operator()(char* text) const { curl().free(text); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using Text = std::unique_ptr<char, TextDeleter>;

// One part of a parsed URL, or "" when it has none.
inline std::string part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
    char* raw = nullptr;
    if (curl().url_get(url, which, &raw, flags) != CURLUE_OK) return {};
    const Text text(raw);
    return text.get();
}

// localhost, ::1 or 127.0.0.0/8 written as four numbers (brackets allowed).
inline bool is_loopback(std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost" || host == "::1") return true;
    if (host.rfind("127.", 0) != 0) return false;
    int dots = 0;
    for (const char ch : host) {
        if (ch == '.') ++dots;
        else if (ch < '0' || ch > '9') return false;
    }
    return dots == 3;
}

} // namespace crm::sync

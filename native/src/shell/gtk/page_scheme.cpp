#include "shell/gtk/page_scheme.hpp"

#include <cstring>
#include <optional>

#include <brotli/decode.h>

#include "shell/gtk/gobject_ptr.hpp"

namespace crm::gtk {

namespace {

struct PageFiles {
    std::string host;
    std::span<const page::EmbeddedFile> files;
};

const page::EmbeddedFile* find_file(const PageFiles& page, const char* host, const char* path) {
    if (host == nullptr || path == nullptr || page.host != host) return nullptr;
    for (const page::EmbeddedFile& file : page.files) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

GBytesPtr decompress(const page::EmbeddedFile& file) {
    // g_malloc(0) would give NULL, which GBytes takes as an empty buffer anyway.
    auto* buffer = static_cast<uint8_t*>(g_malloc(file.size > 0 ? file.size : 1));
    size_t decoded = file.size;
    const auto result = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &decoded, buffer);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
        g_free(buffer);
        return nullptr;
    }
    return GBytesPtr(g_bytes_new_take(buffer, decoded));
}

// The page reaches nothing beyond its own files: every kind of load (script,
// style, image, font, media, fetch, XHR, beacon, WebSocket, frame, object,
// worker, prefetch) to another scheme or host is refused by WebKit before any
// request leaves, and a policy in the page's own markup can only narrow this
// one. Script and style come only from the page's files: no inline script,
// event attribute, style attribute or eval runs, so markup that slips through
// unescaped can neither reach the bridge nor restyle the page.
constexpr const char* k_page_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
    "connect-src 'none'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

void finish(WebKitURISchemeRequest* request, GBytes* body, int status, const char* reason, const char* content_type) {
    auto stream = adopt(g_memory_input_stream_new_from_bytes(body));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    // The header as well, so the page sees the charset and its own fetches see the type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type);
    soup_message_headers_replace(headers, "Content-Security-Policy", k_page_policy);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_text(WebKitURISchemeRequest* request, int status, const char* reason) {
    GBytesPtr body(g_bytes_new_static(reason, std::strlen(reason)));
    finish(request, body.get(), status, reason, "text/plain; charset=utf-8");
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& page = *static_cast<const PageFiles*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    Owned<GUri, g_uri_unref> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
    const page::EmbeddedFile* file =
        parsed ? find_file(page, g_uri_get_host(parsed.get()), g_uri_get_path(parsed.get())) : nullptr;
    if (file == nullptr) {
        finish_text(request, 404, "Not Found");
        return;
    }
    GBytesPtr body = decompress(*file);
    if (!body) {
        finish_text(request, 500, "Internal Server Error");
        return;
    }
    const std::string content_type(file->content_type);
    finish(request, body.get(), 200, "OK", content_type.c_str());
}

void free_page_files(gpointer data) { delete static_cast<PageFiles*>(data); }

} // namespace

void register_page_scheme(WebKitWebContext* context, const std::string& scheme, const std::string& host,
                          std::span<const page::EmbeddedFile> files) {
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, new PageFiles{host, files}, free_page_files);
    // A secure context, like a page served over https.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme.c_str());
}

} // namespace crm::gtk

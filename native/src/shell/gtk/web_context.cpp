/*
 * Prepares the WebKit environment and builds the context, with its storage folders and page scheme
 * in place before a view can use it.
 */
#include "shell/gtk/web_context.hpp"

#include <string>

#include "shell/gtk/page_scheme.hpp"

namespace crm::gtk {

std::vector<std::string> choose_web_renderer() {
    constexpr const char* k_renderer = "WEBKIT_DISABLE_DMABUF_RENDERER";
    // Any value counts, even an empty one; it is then the user's own and stays inherited.
    if (g_getenv(k_renderer) != nullptr) return {};
    g_setenv(k_renderer, "1", FALSE);
    return {k_renderer};
}

GObjectPtr<WebKitWebContext> create_web_context(const AppContext& app, const std::filesystem::path& data_dir) {
    const std::string web_data = (data_dir / "webkit").string();
    const std::string web_cache =
        (std::filesystem::path(g_get_user_cache_dir()) / std::string(app.identifier)).string();
    auto manager = adopt(webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                                         "base-cache-directory", web_cache.c_str(), nullptr));
    auto context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    // The scheme handler keeps a span over app.page_files, not a copy, so those files must outlive
    // the context.
    register_page_scheme(context.get(), std::string(app.scheme), std::string(app.host), app.page_files);
    return context;
}

} // namespace crm::gtk

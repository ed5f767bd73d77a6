/*
 * Launches the default handler for a URL and returns nothing on success or the error text on
 * failure.
 */
#include "shell/gtk/opener.hpp"

#include <gtk/gtk.h>

#include "shell/gtk/gobject_ptr.hpp"

namespace crm::gtk {

std::optional<std::string> GioOpener::open(const std::string& url) {
    // A launch context from the display gives the started program startup notification.
    GdkDisplay* display = gdk_display_get_default();
    GObjectPtr<GAppLaunchContext> launch =
        adopt(display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                                 : g_app_launch_context_new());
    // Changes only what the launched program inherits; this process keeps its own variables.
    for (const std::string& name : m_not_inherited) g_app_launch_context_unsetenv(launch.get(), name.c_str());

    GError* raw_error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), launch.get(), &raw_error)) {
        return std::nullopt;
    }
    // Takes ownership of the error, so its message is copied into the result before it is freed.
    GErrorPtr error(raw_error);
    return std::string(error ? error->message : "the address could not be opened");
}

} // namespace crm::gtk

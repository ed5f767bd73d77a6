#include "shell/gtk/window.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/page_guard.hpp"

namespace crm::gtk {

namespace {

GObjectPtr<GdkPixbuf> load_icon(std::span<const unsigned char> png) {
    auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    return pixbuf ? adopt(GDK_PIXBUF(g_object_ref(pixbuf))) : nullptr;
}

// Link hints that reach the network without a request that the page's
// policy could refuse: a preconnect opens a connection to any host, a DNS
// prefetch looks its name up, a prefetch loads ahead. The page uses none.
void turn_off_link_hints(WebKitSettings* settings) {
    Owned<WebKitFeatureList, webkit_feature_list_unref> features(webkit_settings_get_all_features());
    for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
        const std::string_view id(webkit_feature_get_identifier(feature));
        if (id == "LinkPreconnect" || id == "LinkDNSPrefetch" || id == "LinkPrefetch") {
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
}

// WebKitGTK binds no zoom to Ctrl with plus, minus or the wheel, so the page
// keeps its zoom without any handler here.
GObjectPtr<WebKitSettings> page_settings() {
    auto settings = adopt(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
    turn_off_link_hints(settings.get());
    // The page is text, rows and forms that no layer speeds up: composited, its first frame
    // took 230 ms more than drawn straight into the window, on a machine without a GPU,
    // and the web process held a quarter more memory.
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<MainWindow*>(self)->request_close();
    return TRUE;
}

constexpr const char* k_ask_page_js =
    "return typeof window.crmConfirmClose === 'function' ? Boolean(await window.crmConfirmClose()) : true;";

// The work area (the screen less panels) of the monitor the window opens on,
// in the same scaled pixels as the window's sizes.
GdkRectangle work_area() {
    GdkRectangle area{0, 0, G_MAXINT, G_MAXINT};
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return area;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) area = GdkRectangle{0, 0, G_MAXINT, G_MAXINT};
    return area;
}

// Ctrl+W and Ctrl+Q close the window the way its close button does, so any
// question asked before closing is asked for them too.
gboolean on_close_key(GtkAccelGroup*, GObject* window, guint, GdkModifierType) {
    gtk_window_close(GTK_WINDOW(window));
    return TRUE;
}

void add_close_keys(GtkWindow* window) {
    const auto keys = adopt(gtk_accel_group_new()); // the window takes its own reference
    for (guint key : {GDK_KEY_w, GDK_KEY_q}) {
        gtk_accel_group_connect(keys.get(), key, GDK_CONTROL_MASK, GtkAccelFlags(0),
                                g_cclosure_new(G_CALLBACK(on_close_key), nullptr, nullptr));
    }
    gtk_window_add_accel_group(window, keys.get());
}

} // namespace

MainWindow::MainWindow(const AppContext& app, WebKitWebContext* context, bridge::FirstAnswers& commands,
                       WindowOptions options)
    : m_origin(std::string(app.scheme) + "://" + std::string(app.host)),
      m_start_uri(m_origin + std::string(app.start_path)),
      m_bridge(
          [&commands](std::string_view command, std::string_view args) { return commands.invoke_text(command, args); },
          m_origin) {
    auto content = adopt(webkit_user_content_manager_new());
    auto settings = page_settings();
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings.get(),
                                          "user-content-manager", content.get(), "is-controlled-by-automation",
                                          options.controlled_by_automation ? TRUE : FALSE, nullptr));
    m_bridge.attach(content.get(), m_view, options.inject_bridge);
    guard_page(m_view, m_origin);
    trim_context_menus(m_view, std::move(options.context_menu_watcher));

    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    const std::string title(app.window.title);
    gtk_window_set_title(m_window, title.c_str());
    // The same size at every start (nothing about the window is stored),
    // but never larger than the screen's work area: on a small or scaled
    // screen the window opens filling the work area.
    const GdkRectangle area = work_area();
    gtk_window_set_default_size(m_window, std::min(app.window.width, area.width),
                                std::min(app.window.height, area.height));
    GdkGeometry hints{};
    hints.min_width = std::min(app.window.min_width, area.width);
    hints.min_height = std::min(app.window.min_height, area.height);
    gtk_window_set_geometry_hints(m_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(m_window, TRUE);
    if (auto icon = load_icon(app.window_icon_png)) gtk_window_set_icon(m_window, icon.get());

    add_close_keys(m_window);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    g_signal_connect(m_view, "close", G_CALLBACK(on_view_close), m_window);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete_event), this);
}

void MainWindow::request_close() {
    if (m_close_question) return; // the page is asking already
    m_close_question = adopt(g_cancellable_new());
    webkit_web_view_call_async_javascript_function(m_view, k_ask_page_js, -1, nullptr, nullptr, nullptr,
                                                   m_close_question.get(), on_close_answer, this);
}

void MainWindow::on_close_answer(GObject* view, GAsyncResult* result, gpointer data) {
    GError* raw_error = nullptr;
    auto answer =
        adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw_error));
    GErrorPtr error(raw_error);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return; // the window is gone
    auto* self = static_cast<MainWindow*>(data);
    self->m_close_question.reset();
    if (!answer || jsc_value_to_boolean(answer.get())) gtk_widget_destroy(GTK_WIDGET(self->m_window));
}

MainWindow::~MainWindow() {
    if (m_close_question) g_cancellable_cancel(m_close_question.get());
}

int MainWindow::run(GtkApplication* application) {
    // The application runs while its window exists; a second start of the
    // program activates it, which brings the window forward.
    gtk_window_set_application(m_window, application);
    g_signal_connect_swapped(application, "activate", G_CALLBACK(gtk_window_present), m_window);
    webkit_web_view_load_uri(m_view, m_start_uri.c_str());
    gtk_widget_show_all(GTK_WIDGET(m_window));
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    return g_application_run(G_APPLICATION(application), 0, nullptr);
}

} // namespace crm::gtk

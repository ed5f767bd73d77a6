// The start-up and memory reference: the least a program of this shape does.
// One GTK window of the same size with one WebKitGTK web view, which loads a
// one-line page from a custom scheme; the page sends one script message and
// shows the answer.
//
//   crm-bare-window --round-trips N   the floor of the bridge's round trip
//       instead: the page sends N messages one after the other, each answered
//       with a small object, and the program prints the median time per
//       message over batches of 50 in milliseconds ("round-trip MS"), then ends.
//   crm-bare-window --without-compositing   the page drawn straight into the
//       window (the hardware acceleration policy NEVER), as the program draws its own.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

constexpr const char* k_page =
    "<!doctype html><p id=a></p><script>"
    "webkit.messageHandlers.bare.postMessage('hello').then(t => { a.textContent = t; })</script>";

// Batches of 50, as the page's clock counts whole milliseconds.
constexpr const char* k_round_trip_page =
    "<!doctype html><script>(async () => { const n = Number(location.search.slice(1)); const m = [];"
    "for (let b = 0; b < n / 50; b++) { const t = performance.now();"
    "for (let i = 0; i < 50; i++) await webkit.messageHandlers.bare.postMessage({cmd: 'get_business'});"
    "m.push((performance.now() - t) / 50); }"
    "m.sort((x, y) => x - y); const k = m.length >> 1;"
    "webkit.messageHandlers.result.postMessage(String(m.length % 2 ? m[k] : (m[k - 1] + m[k]) / 2)); })()</script>";

void serve(WebKitURISchemeRequest* request, gpointer) {
    const bool round_trips = g_str_has_prefix(webkit_uri_scheme_request_get_path(request), "/round-trips");
    GInputStream* body = g_memory_input_stream_new_from_data(round_trips ? k_round_trip_page : k_page, -1, nullptr);
    webkit_uri_scheme_request_finish(request, body, -1, "text/html");
    g_object_unref(body);
}

gboolean answer(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    // The same shape of answer as the program's bridge gives for get_business.
    JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message),
                                              R"({"ok":true,"value":{"name":"My Business","email":"","phone":""}})");
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

void print_result(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    g_print("round-trip %s\n", text);
    g_free(text);
    gtk_main_quit();
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const bool round_trips = argc == 3 && g_strcmp0(argv[1], "--round-trips") == 0;
    const bool without_compositing = argc == 2 && g_strcmp0(argv[1], "--without-compositing") == 0;
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(answer), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", nullptr);
    g_signal_connect(manager, "script-message-received::result", G_CALLBACK(print_result), nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, "result");

    WebKitSettings* settings = webkit_settings_new();
    if (without_compositing) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                              "user-content-manager", manager, nullptr));
    g_object_unref(settings);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 800);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    const std::string uri = round_trips ? std::string("bare://app/round-trips?") + argv[2] : "bare://app/index.html";
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

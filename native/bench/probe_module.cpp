// A GTK module for the start-up and memory benchmarks, loaded into a program
// by GTK itself (GTK_MODULES=/path/libcrm-probe.so), so the shipped binary is
// measured unchanged. When a web view is realized it adds a user script that
// watches for the CSS selector in CRM_PROBE_SELECTOR; when the page has drawn
// a frame with it, the module prints "drawn NANOSECONDS" (CLOCK_MONOTONIC) on
// standard output, after the lines "mark NAME NANOSECONDS" for the page's
// earlier marks (see probe_script.hpp) and "cost page MS native MS": the time
// its page script and this module spent in their own code until then. With
// CRM_PROBE_THEN set, "then NANOSECONDS" follows once a frame shows that
// selector too. The benchmark driver started the clock before it started the
// process.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "probe_script.hpp"

namespace {

std::string js_string(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        if (*p == '"' || *p == '\\') out += '\\';
        out += *p;
    }
    return out + "\"";
}

long long now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// data: the time this module spent in its own code for the web view, in ns
// (held by its content manager), reported with the page script's own time so
// the benchmark can take both off.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    long long* cost = static_cast<long long*>(data);
    const long long ns = now_ns();
    char* what = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    if (g_str_has_prefix(what, "cost ")) {
        std::printf("cost page %s native %.3f\n", what + 5, static_cast<double>(*cost) / 1e6);
    } else if (g_strcmp0(what, "drawn") == 0 || g_strcmp0(what, "then") == 0) {
        std::printf("%s %lld\n", what, ns);
    } else {
        std::printf("mark %s %lld\n", what, ns);
    }
    std::fflush(stdout);
    g_free(what);
    *cost += now_ns() - ns;
}

gboolean on_realize(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    const long long start = now_ns();
    GObject* widget = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!WEBKIT_IS_WEB_VIEW(widget)) return TRUE;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(widget));
    if (g_object_get_data(G_OBJECT(manager), "crm-probe")) return TRUE;
    auto* cost = g_new0(long long, 1);
    g_object_set_data_full(G_OBJECT(manager), "crm-probe", cost, g_free);

    const char* selector = g_getenv("CRM_PROBE_SELECTOR");
    const char* then = g_getenv("CRM_PROBE_THEN");
    std::string script = crm::bench::k_probe_script_template;
    script.replace(script.find("SELECTOR"), 8, js_string(selector ? selector : "body"));
    script.replace(script.find("THEN"), 4, js_string(then ? then : ""));
    g_signal_connect(manager, "script-message-received::crmProbe", G_CALLBACK(on_message), cost);
    webkit_user_content_manager_register_script_message_handler(manager, "crmProbe");
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
    *cost += now_ns() - start;
    return TRUE;
}

} // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    // The web processes this program starts need no probe.
    g_unsetenv("GTK_MODULES");
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET)); // makes the realize signal known
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, on_realize, nullptr, nullptr);
}

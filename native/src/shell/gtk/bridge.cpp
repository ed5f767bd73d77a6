/*
 * Carries strings between the page's script and the portable bridge. A message enters through
 * on_message and goes to m_bridge with the view's current address; an answer leaves through post
 * as a function call in the page. Tasks given to run_on_ui_thread are queued on GLib's default
 * main loop. Until attach has run there is no view, and post drops what it is given.
 */
#include "shell/gtk/bridge.hpp"

#include <memory>

#include "bridge/script.hpp"
#include "core/unicode.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace crm::gtk {

namespace {

constexpr const char* k_handler_name = "crmBridge";

// Evaluated once as the page starts, so page script cannot swap the handler later.
std::string post_function() {
    const std::string handler = std::string("window.webkit.messageHandlers.") + k_handler_name;
    // bind keeps the handler as this, which postMessage would lose when called as a bare function.
    return "(() => { const handler = " + handler + "; return handler.postMessage.bind(handler); })()";
}

constexpr const char* k_receive_js = "window.crmBridge.receive(answer);";

} // namespace

Bridge::Bridge(bridge::Commands commands, std::string origin)
    : m_bridge(std::move(commands), std::move(origin), *this) {}

Bridge::~Bridge() {
    // Both objects can outlive this one, and their handlers hold a raw pointer to it, so a later
    // signal would reach freed memory.
    if (m_manager) g_signal_handlers_disconnect_by_data(m_manager.get(), this);
    if (m_view != nullptr) g_signal_handlers_disconnect_by_data(m_view, this);
}

void Bridge::attach(WebKitUserContentManager* manager, WebKitWebView* view, bool inject_global) {
    // The added reference is the one m_manager releases; the caller's own stays untouched.
    m_manager.reset(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager)));
    m_view = view;
    // m_view holds no reference, so this signal is what clears it before it can dangle.
    g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), this);
    const std::string signal = std::string("script-message-received::") + k_handler_name;
    // Connected before the handler is registered, so no message arrives unheard. The part after
    // "::" limits the signal to messages for this handler name.
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler(manager, k_handler_name);
    if (!inject_global) return;
    const std::string source = bridge::init_script(post_function());
    Owned<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

void Bridge::on_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
    auto* self = static_cast<Bridge*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    std::string text;
    // A message that is not a string is still passed on, as empty text.
    if (jsc_value_is_string(value)) {
        GCharPtr chars(jsc_value_to_string(value));
        if (chars) {
            text = chars.get();
            // Writing through volatile keeps the compiler from dropping the zeros as dead stores
            // ahead of the free.
            for (char* c = chars.get(); *c != '\0'; ++c) *static_cast<volatile char*>(c) = 0; // a password, maybe
        }
    }
    const char* uri = self->m_view != nullptr ? webkit_web_view_get_uri(self->m_view) : nullptr;
    try {
        self->m_bridge.receive(std::move(text), uri != nullptr ? uri : "");
    } catch (...) {
        // Out of memory before the call could be answered; nothing may leave a GLib signal.
    }
}

void Bridge::on_view_destroyed(GtkWidget*, gpointer data) { static_cast<Bridge*>(data)->m_view = nullptr; }

void Bridge::post(std::string answer) {
    if (m_view == nullptr) return; // the window has closed
    // A GVariant string must be valid UTF-8, so a broken answer is repaired first.
    if (!g_utf8_validate(answer.data(), static_cast<gssize>(answer.size()), nullptr)) answer = to_valid_utf8(answer);
    // The answer travels as a string argument, not as script text to parse.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "answer", g_variant_new_string(answer.c_str()));
    // The dictionary key "answer" becomes the variable that k_receive_js names. With no callback
    // given, the call's outcome is not looked at.
    webkit_web_view_call_async_javascript_function(m_view, k_receive_js, -1, g_variant_builder_end(&arguments), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

void Bridge::run_on_ui_thread(std::function<void()> task) {
    // The task outlives this call on the heap. GLib runs the last function given below when the
    // source goes, whether or not the task has run.
    auto* held = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace crm::gtk

#include "bridge.hpp"

#include <exception>
#include <optional>

#include "embedded.hpp"
#include "gobject_ptr.hpp"
#include "page_guard.hpp"

namespace crm::gtk {

namespace {

constexpr const char* k_handler_name = "crmBridge";

std::string error_answer(std::string message) { return Reply::error(std::move(message)).to_page_answer(); }

// A property of the page's message: absent (undefined), a string, or another value.
struct Field {
    bool present = false;
    std::optional<std::string> text;
};

Field field(JSCValue* object, const char* name) {
    auto value = adopt(jsc_value_object_get_property(object, name));
    Field result;
    result.present = value && !jsc_value_is_undefined(value.get());
    if (result.present && jsc_value_is_string(value.get())) {
        GCharPtr text(jsc_value_to_string(value.get()));
        result.text = text ? std::string(text.get()) : std::string();
    }
    return result;
}

void delete_string(gpointer text) { delete static_cast<std::string*>(text); }

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* bridge = static_cast<Bridge*>(data);
    std::string answer;
    try {
        answer = bridge->answer(message);
    } catch (const std::exception& e) {
        answer = error_answer(e.what());
    } catch (...) {
        answer = error_answer("internal error");
    }
    JSCContext* js = jsc_value_get_context(message);
    // The bytes hand the answer's own string over: a long list is not copied once more.
    auto* text = new std::string(std::move(answer));
    const GBytesPtr bytes(g_bytes_new_with_free_func(text->data(), text->size(), delete_string, text));
    auto value = adopt(jsc_value_new_string_from_bytes(js, bytes.get()));
    webkit_script_message_reply_return_value(reply, value.get());
    return TRUE;
}

} // namespace

Bridge::Bridge(FirstAnswers& commands, std::string origin) : m_commands(commands), m_origin(std::move(origin)) {}

void Bridge::attach(WebKitUserContentManager* manager, WebKitWebView* view, bool inject_global) {
    m_view = view;
    const std::string signal = std::string("script-message-with-reply-received::") + k_handler_name;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, k_handler_name, nullptr);
    if (!inject_global) return;
    // Runs before any page script, in the top frame only (src/bridge.js).
    const std::string source(embedded_bridge_script());
    Owned<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

bool Bridge::from_own_page() const {
    return m_view != nullptr && is_own_origin(webkit_web_view_get_uri(m_view), m_origin);
}

std::string Bridge::answer(JSCValue* message) {
    if (!from_own_page()) return error_answer("refused: not the program's own page");
    if (!jsc_value_is_object(message)) return error_answer("invalid bridge message");
    const Field command = field(message, "cmd");
    const Field args = field(message, "args"); // JSON text; absent when the page sent none
    if (!command.text || (args.present && !args.text)) return error_answer("invalid bridge message");

    return m_commands.invoke_text(*command.text, args.text.value_or("")).to_page_answer();
}

} // namespace crm::gtk

#include "bridge.hpp"

#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "gobject_ptr.hpp"
#include "page_guard.hpp"

namespace crm::gtk {

namespace {

constexpr const char* k_handler_name = "crmBridge";

// Runs before any page script, in the top frame only. The handler is captured
// here, so page script cannot swap it, and args travel as JSON text so the
// dispatcher sees exactly what JSON.stringify made of them.
constexpr const char* k_bridge_script = R"js((() => {
  const handler = window.webkit.messageHandlers.crmBridge;
  const post = handler.postMessage.bind(handler);
  const text = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
  function invoke(command, args) {
    let message;
    try {
      message = { cmd: String(command) };
      const json = JSON.stringify(args);
      if (json !== undefined) message.args = json;
    } catch (e) {
      return Promise.reject(text(e));
    }
    // The answer arrives as JSON text: the page's own JSON.parse builds a large
    // result far faster than a conversion of the whole value across the bridge.
    return post(message).then(
      (reply) => {
        let answer;
        try {
          answer = JSON.parse(reply);
        } catch (e) {
          return Promise.reject('internal error');
        }
        return answer && answer.ok === true ? answer.value : Promise.reject(answer && answer.error);
      },
      (e) => Promise.reject(text(e)));
  }
  Object.defineProperty(window, 'crmBridge', {
    value: Object.freeze({ invoke }), writable: false, enumerable: true, configurable: false,
  });
})();)js";

std::string error_answer(const std::string& message) {
    nlohmann::json answer = {{"ok", false}, {"error", message}};
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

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
    const GBytesPtr bytes(g_bytes_new(answer.data(), answer.size()));
    auto value = adopt(jsc_value_new_string_from_bytes(js, bytes.get()));
    webkit_script_message_reply_return_value(reply, value.get());
    return TRUE;
}

} // namespace

Bridge::Bridge(Dispatcher& dispatcher, std::string origin) : m_dispatcher(dispatcher), m_origin(std::move(origin)) {}

void Bridge::attach(WebKitUserContentManager* manager, WebKitWebView* view, bool inject_global) {
    m_view = view;
    const std::string signal = std::string("script-message-with-reply-received::") + k_handler_name;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, k_handler_name, nullptr);
    if (!inject_global) return;
    Owned<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(k_bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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

    const Reply reply = m_dispatcher.invoke_text(*command.text, args.text.value_or(""));
    if (!reply.ok) return error_answer(reply.text);
    return std::string(R"({"ok":true,"value":)") + reply.text + "}";
}

} // namespace crm::gtk

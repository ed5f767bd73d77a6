#include "shell/gtk/bridge.hpp"

#include <exception>
#include <memory>
#include <optional>

#include "core/secret_memory.hpp"
#include "shell/gtk/embedded.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/page_guard.hpp"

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

void send(JSCContext* js, WebKitScriptMessageReply* reply, std::string answer) {
    // The bytes hand the answer's own string over: a long list is not copied once more.
    auto* text = new std::string(std::move(answer));
    const GBytesPtr bytes(g_bytes_new_with_free_func(text->data(), text->size(), delete_string, text));
    auto value = adopt(jsc_value_new_string_from_bytes(js, bytes.get()));
    webkit_script_message_reply_return_value(reply, value.get());
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* bridge = static_cast<Bridge*>(data);
    std::string answer;
    try {
        std::optional<std::string> now = bridge->answer(message, reply);
        if (!now) return TRUE; // answered later, from the thread that runs it
        answer = std::move(*now);
    } catch (const std::exception& e) {
        answer = error_answer(e.what());
    } catch (...) {
        answer = error_answer("internal error");
    }
    send(jsc_value_get_context(message), reply, std::move(answer));
    return TRUE;
}

} // namespace

// A command running on a thread of its own, and what its answer needs.
struct Bridge::LongCall {
    Bridge* bridge;
    std::uint64_t id;
    Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
    GObjectPtr<JSCContext> js;
    std::string command, args, answer;
};

Bridge::~Bridge() {
    // A sync waiting on a slow server would hold the window's closing for minutes: it stops now, keeping what it applied.
    static_cast<void>(m_commands.invoke_text("sync_cancel", ""));
    const std::lock_guard lock(m_workers_mutex);
    for (auto& [id, worker] : m_workers) worker.join();
}

void Bridge::start_long(std::string command, std::string args, JSCValue* message, WebKitScriptMessageReply* reply) {
    auto call = std::make_unique<LongCall>();
    call->bridge = this;
    call->id = ++m_last_call;
    call->reply.reset(webkit_script_message_reply_ref(reply));
    call->js.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
    call->command = std::move(command);
    call->args = std::move(args);
    const std::uint64_t id = call->id;
    const std::lock_guard lock(m_workers_mutex);
    m_workers.emplace(id, std::thread([call = call.release()] {
        try {
            call->answer = call->bridge->m_commands.invoke_text(call->command, call->args).to_page_answer();
            wipe(call->args); // it may have held a password
        } catch (const std::exception& e) {
            call->answer = error_answer(e.what());
        } catch (...) {
            call->answer = error_answer("internal error");
        }
        // The answer goes back on the UI thread, which owns the page.
        g_idle_add(
            [](gpointer data) -> gboolean {
                std::unique_ptr<LongCall> done(static_cast<LongCall*>(data));
                send(done->js.get(), done->reply.get(), std::move(done->answer));
                done->bridge->end_long(done->id);
                return G_SOURCE_REMOVE;
            },
            call);
    }));
}

void Bridge::end_long(std::uint64_t id) {
    std::thread worker;
    {
        const std::lock_guard lock(m_workers_mutex);
        const auto it = m_workers.find(id);
        if (it == m_workers.end()) return;
        worker = std::move(it->second);
        m_workers.erase(it);
    }
    worker.join(); // it has handed its answer over and is ending
}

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

std::optional<std::string> Bridge::answer(JSCValue* message, WebKitScriptMessageReply* reply) {
    if (!from_own_page()) return error_answer("refused: not the program's own page");
    if (!jsc_value_is_object(message)) return error_answer("invalid bridge message");
    const Field command = field(message, "cmd");
    const Field args = field(message, "args"); // JSON text; absent when the page sent none
    if (!command.text || (args.present && !args.text)) return error_answer("invalid bridge message");

    if (Dispatcher::is_long_running(*command.text)) {
        start_long(*command.text, args.text.value_or(""), message, reply);
        return std::nullopt;
    }
    return m_commands.invoke_text(*command.text, args.text.value_or("")).to_page_answer();
}

} // namespace crm::gtk

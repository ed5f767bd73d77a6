/*
 * Shows one notification over the session bus and blocks until the user answers, the server closes
 * it or the limit passes. show_desktop_notice subscribes to the server's signals, sends the notice
 * and runs a main loop; on_signal and on_limit write to the Waiting record on its stack and quit
 * that loop. An empty answer after the loop means the time ran out, and the notice is then
 * withdrawn. Failed bus calls surface as exceptions.
 */
#include "shell/gtk/desktop_notice.hpp"

#include <optional>
#include <stdexcept>

#include <gio/gio.h>

#include "shell/gtk/gobject_ptr.hpp"

namespace crm::gtk {

namespace {

constexpr const char* k_service = "org.freedesktop.Notifications";
constexpr const char* k_path = "/org/freedesktop/Notifications";
constexpr const char* k_interface = "org.freedesktop.Notifications";
// The freedesktop names of the actions: "default" is a click on the notification itself.
constexpr const char* k_open = "open";
constexpr const char* k_later = "later";
constexpr const char* k_click = "default";
constexpr int k_call_timeout_ms = 10'000;

using MainLoopPtr = Owned<GMainLoop, g_main_loop_unref>;
using VariantPtr = Owned<GVariant, g_variant_unref>;

// What the signals and the timeout tell the waiting loop.
struct Waiting {
    // Compared with the id in each signal, so it must be set before the loop runs.
    guint32 id = 0;
    GMainLoop* loop = nullptr;
    // Nonzero only while the timeout source is still installed.
    guint timer = 0;
    std::optional<NoticeAnswer> answer;
};

void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant* parameters,
               gpointer data) {
    auto* waiting = static_cast<Waiting*>(data);
    guint32 id = 0;
    // g_variant_get needs a value that fits its format string, so the type is checked first and a
    // signal of another shape is ignored.
    if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        const char* action = nullptr;
        // "&s" borrows the string from parameters: it is not freed here and is good only during
        // this callback.
        g_variant_get(parameters, "(u&s)", &id, &action);
        // The server's signals can also concern other programs' notifications, which must not end
        // this wait.
        if (id != waiting->id) return;
        if (g_strcmp0(action, k_later) == 0) {
            waiting->answer = NoticeAnswer::later;
        } else if (g_strcmp0(action, k_open) == 0 || g_strcmp0(action, k_click) == 0) {
            waiting->answer = NoticeAnswer::open;
        } else {
            return; // an action this notice never offered
        }
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        if (id != waiting->id) return;
        // A server closes the notification after an action too: the action, sent first, stands.
        if (!waiting->answer) waiting->answer = NoticeAnswer::closed;
    } else {
        return;
    }
    g_main_loop_quit(waiting->loop);
}

gboolean on_limit(gpointer data) {
    auto* waiting = static_cast<Waiting*>(data);
    // Returning G_SOURCE_REMOVE destroys the source; clearing the id keeps show_desktop_notice
    // from removing it a second time.
    waiting->timer = 0;
    g_main_loop_quit(waiting->loop);
    return G_SOURCE_REMOVE;
}

// Blocks for up to ten seconds. A reply of a type other than reply_type counts as a failure too,
// so callers can unpack the result without checking it.
VariantPtr call(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, k_service, k_path, k_interface, method, parameters,
                                                 G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, k_call_timeout_ms,
                                                 nullptr, &raw));
    GErrorPtr error(raw);
    if (!reply)
        throw std::runtime_error(std::string("the desktop's notification server did not answer: ") +
                                 (error ? error->message : "unknown error"));
    return reply;
}

// A server that takes markup in the body reads "&" and "<" in a contact's name as markup.
std::string body_for(GDBusConnection* bus, const std::string& body) {
    auto reply = call(bus, "GetCapabilities", nullptr, "(as)");
    // "^a&s" allocates only the array; its strings belong to reply, which must stay alive through
    // the loop below.
    g_autofree const char** capabilities = nullptr;
    g_variant_get(reply.get(), "(^a&s)", &capabilities);
    for (const char** capability = capabilities; capability && *capability; ++capability) {
        if (g_strcmp0(*capability, "body-markup") == 0) return GCharPtr(g_markup_escape_text(body.c_str(), -1)).get();
    }
    return body;
}

} // namespace

NoticeAnswer show_desktop_notice(const DesktopNotice& notice, std::chrono::milliseconds limit) {
    GError* raw = nullptr;
    auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    if (!bus) throw std::runtime_error(std::string("no session bus: ") + (error ? error->message : "unknown error"));

    Waiting waiting;
    // A null context means GLib's global default one. The signals arrive in the calling thread's
    // default context, so the two must be the same for an answer to be seen.
    MainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
    waiting.loop = loop.get();
    // Subscribed before the notice is shown, so an answer at once is not missed.
    const guint subscription =
        g_dbus_connection_signal_subscribe(bus.get(), k_service, k_interface, nullptr, k_path, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &waiting, nullptr);

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The words are pairs of action key and label, so these six make three actions.
    for (const char* word : {k_click, "Open", k_open, "Open", k_later, "Later"})
        g_variant_builder_add(&actions, "s", word);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(notice.desktop_entry.c_str()));

    NoticeAnswer answer = NoticeAnswer::no_answer;
    try {
        const std::string body = body_for(bus.get(), notice.body);
        // The 0 replaces no earlier notification, and the -1 leaves the expiry time to the server.
        // g_variant_new also consumes both builders.
        auto reply = call(bus.get(), "Notify",
                          g_variant_new("(susssasa{sv}i)", notice.app_name.c_str(), 0u, notice.desktop_entry.c_str(),
                                        notice.title.c_str(), body.c_str(), &actions, &hints, -1),
                          "(u)");
        g_variant_get(reply.get(), "(u)", &waiting.id);
        // Started once the server has accepted the notice, so the limit does not count the time
        // taken by the calls before it.
        waiting.timer = g_timeout_add(static_cast<guint>(limit.count()), on_limit, &waiting);
        g_main_loop_run(loop.get());
        // A timer still set means a signal ended the wait; left installed, it would fire later
        // with a pointer to a dead stack frame.
        if (waiting.timer != 0) g_source_remove(waiting.timer);
        if (waiting.answer) {
            answer = *waiting.answer;
        } else {
            call(bus.get(), "CloseNotification", g_variant_new("(u)", waiting.id), "()");
        }
    } catch (...) {
        // The subscription points at waiting on this stack, so it has to end on the failing path
        // as well as the normal one.
        g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
        throw;
    }
    g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    return answer;
}

} // namespace crm::gtk

/*
 * Cuts each context menu down in place before WebKit shows it, then reports what is left to an
 * optional watcher. trim removes the entries that do not edit text and tidies the separators;
 * on_context_menu names the survivors, and its return value decides whether a menu appears at all.
 * The watcher is kept on the heap for as long as its signal connection.
 */
#include "shell/gtk/context_menu.hpp"

#include <memory>

#include "shell/gtk/gobject_ptr.hpp"

namespace crm::gtk {

namespace {

// This is a list of what stays: an action not named here, including one that a newer WebKit adds,
// is dropped.
bool edits_text(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return true;
    default: return false;
    }
}

std::string action_name(WebKitContextMenuAction action) {
    // value points into this class, so the reference is held until the returned string has been
    // built. A number that the enum does not know is returned as its digits.
    const Owned<GEnumClass, g_type_class_unref> type(
        static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION)));
    const GEnumValue* value = g_enum_get_value(type.get(), action);
    return value != nullptr ? value->value_nick : std::to_string(static_cast<int>(action));
}

// Drops every other entry, then the separators left at either end or doubled.
void trim(WebKitContextMenu* menu) {
    // Walking backwards means a removal shifts only entries already visited. Testing before the
    // decrement ends the unsigned count at zero, also for an empty menu.
    for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        if (!webkit_context_menu_item_is_separator(item) &&
            !edits_text(webkit_context_menu_item_get_stock_action(item))) {
            webkit_context_menu_remove(menu, item);
        }
    }
    bool last_was_separator = true; // a separator first in the menu goes too
    for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        const bool separator = webkit_context_menu_item_is_separator(item);
        if (separator && last_was_separator) {
            webkit_context_menu_remove(menu, item);
            // i stays put, because the next entry has moved into this place. Separator, copy,
            // separator, separator, paste becomes copy, separator, paste.
            continue;
        }
        last_was_separator = separator;
        ++i;
    }
    const guint n = webkit_context_menu_get_n_items(menu);
    // Doubled separators are gone by now, so at most one is left at the end; n > 0 keeps n - 1
    // from wrapping.
    if (n > 0 && webkit_context_menu_item_is_separator(webkit_context_menu_get_item_at_position(menu, n - 1))) {
        webkit_context_menu_remove(menu, webkit_context_menu_get_item_at_position(menu, n - 1));
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    // Trimming comes first, so that the watcher and the count below see the menu as the user will.
    trim(menu);
    const auto& watcher = *static_cast<ContextMenuWatcher*>(data);
    // Calling an empty std::function would throw, so a missing watcher is skipped.
    if (watcher) {
        std::vector<std::string> names;
        for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
            auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
            if (!webkit_context_menu_item_is_separator(entry)) {
                names.push_back(action_name(webkit_context_menu_item_get_stock_action(entry)));
            }
        }
        watcher(names);
    }
    return webkit_context_menu_get_n_items(menu) == 0; // TRUE: nothing is shown
}

void free_watcher(gpointer data, GClosure*) { delete static_cast<ContextMenuWatcher*>(data); }

} // namespace

void trim_context_menus(WebKitWebView* view, ContextMenuWatcher watcher) {
    // GLib hands the heap copy to free_watcher when the handler is disconnected or the view is
    // finalized.
    g_signal_connect_data(view, "context-menu", G_CALLBACK(on_context_menu), new ContextMenuWatcher(std::move(watcher)),
                          free_watcher, GConnectFlags(0));
}

} // namespace crm::gtk

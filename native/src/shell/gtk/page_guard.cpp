/*
 * Answers WebKit's signals for one view so that documents load only from the given origin.
 * guard_page() connects the handlers, and a load then meets on_decide_policy in two stages: as a
 * navigation judged by its address, then as a response judged by frame, address and type. The
 * origin string is the only data the handlers share.
 */
#include "shell/gtk/page_guard.hpp"

#include "bridge/origin.hpp"

namespace crm::gtk {

namespace {

bool is_own_origin(const char* uri, const std::string& origin) {
    // A request without an address counts as foreign and is refused.
    return uri != nullptr && bridge::is_own_origin(uri, origin);
}

bool allow_navigation(WebKitNavigationPolicyDecision* decision, const std::string& origin) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    return is_own_origin(webkit_uri_request_get_uri(request), origin);
}

// Reached by own-origin loads only; a subframe's document is refused here,
// since the navigation step cannot tell frames apart.
bool allow_response(WebKitResponsePolicyDecision* decision, const std::string& origin) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    return webkit_response_policy_decision_is_main_frame_main_resource(decision) &&
           is_own_origin(webkit_uri_response_get_uri(response), origin) &&
           webkit_response_policy_decision_is_mime_type_supported(decision);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    const auto& origin = *static_cast<const std::string*>(data);
    bool allow = false;
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        allow = allow_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision), origin);
        break;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        allow = allow_response(WEBKIT_RESPONSE_POLICY_DECISION(decision), origin);
        break;
    default: // new windows and anything added later
        allow = false;
        break;
    }
    if (allow) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    // TRUE says the decision is made, so WebKit's default handler does not decide again.
    return TRUE;
}

// A null widget tells WebKit that no new view was made for the request.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

} // namespace

void guard_page(WebKitWebView* view, const std::string& origin) {
    // The signal takes a non-const pointer, but the handler only reads through it. The address is
    // stored, not a copy, so a temporary string must not be passed.
    auto* data = const_cast<std::string*>(&origin);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    // This signal belongs to the context, so downloads from another view sharing it would be
    // cancelled too.
    g_signal_connect(webkit_web_view_get_context(view), "download-started", G_CALLBACK(on_download_started), nullptr);
    // The page takes no drops; a dropped file would otherwise be opened in the view.
    gtk_drag_dest_unset(GTK_WIDGET(view));
}

} // namespace crm::gtk

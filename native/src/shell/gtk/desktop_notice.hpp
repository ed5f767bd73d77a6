#pragma once

// One desktop notification through the session's notification server (the
// freedesktop org.freedesktop.Notifications interface, which GNOME, KDE,
// XFCE and the small daemons all serve), with the actions Open and Later,
// and the user's answer to it. GIO only: no display is needed.

#include <chrono>
#include <string>

namespace crm::gtk {

struct DesktopNotice {
    std::string app_name;      // the product's name, as the server lists the sender
    std::string desktop_entry; // the application id: the server finds the icon and name by it
    std::string title, body;
};

enum class NoticeAnswer {
    open,     // "Open" or a click on the notification
    later,    // "Later"
    closed,   // dismissed, or expired by the server
    no_answer // none within the limit; the notification is withdrawn
};

// Shows the notice and waits at most limit for the answer. Throws
// std::runtime_error when the session has no bus or no notification server.
NoticeAnswer show_desktop_notice(const DesktopNotice& notice, std::chrono::milliseconds limit);

} // namespace crm::gtk

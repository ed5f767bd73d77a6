#include "app/notify_due.hpp"

#include <exception>
#include <iostream>
#include <thread>

#include <glib.h>

#include "core/reminders/due_notice.hpp"
#include "shell/gtk/desktop_notice.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace crm::app {

namespace {

// The window starts as a process of its own, which outlives this one; a window already
// open is found by its application id and raised, as any second start of the program does.
void start_window(const std::filesystem::path& program) {
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    GError* raw = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &raw)) {
        gtk::GErrorPtr error(raw);
        throw std::runtime_error("cannot start the window: " + std::string(error ? error->message : "unknown error"));
    }
}

int local_minute_now() {
    gtk::Owned<GDateTime, g_date_time_unref> now(g_date_time_new_now_local());
    return g_date_time_get_hour(now.get()) * 60 + g_date_time_get_minute(now.get());
}

} // namespace

int notify_due(const NotifyDue& run) {
    try {
        if (run.after_minute && local_minute_now() < *run.after_minute) return 0; // the timer's hour is still to come
        for (;;) {
            const auto notice = reminders::read_due_notice(run.data_dir);
            if (!notice) return 0;
            const gtk::DesktopNotice shown{run.product_name, run.identifier, notice->title, notice->body};
            switch (gtk::show_desktop_notice(shown, k_answer_limit)) {
            case gtk::NoticeAnswer::open: start_window(run.window_program); return 0;
            case gtk::NoticeAnswer::later: std::this_thread::sleep_for(k_later); break;
            case gtk::NoticeAnswer::closed:
            case gtk::NoticeAnswer::no_answer: return 0;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "crm: the follow-up notice: " << e.what() << '\n';
        return 1;
    }
}

} // namespace crm::app

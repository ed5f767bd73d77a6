// Start-up of Brindlecove CRM: the one place that knows both the portable
// core (store, dispatcher) and the GTK shell. It reads one argument,
// --notify-due (the headless follow-up notice, notify_due.hpp), and no
// environment variables or settings files of its own; it sets one variable
// for WebKit (web_context.hpp). Every start-up failure ends the process with
// status 101 and a message on standard error.

#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "app/notify_due.hpp"
#include "core/commands/desktop_notice.hpp"

#include "shell/gtk/app_context.hpp"
#include "shell/gtk/data_dir.hpp"
#include "core/dispatch.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/secret/libsecret_store.hpp"
#include "shell/gtk/notice_schedule.hpp"
#include "shell/gtk/opener.hpp"
#include "core/os/os.hpp"
#include "shell/gtk/file_dialogs.hpp"
#include "bridge/first_answers.hpp"
#include "core/store.hpp"
#include "shell/gtk/web_context.hpp"
#include "shell/gtk/window.hpp"
#ifdef CRM_AUTOMATION
#include "shell/gtk/automation.hpp"
#endif

namespace {

const crm::gtk::AppContext& app_context() {
    static const crm::gtk::AppContext context{
        // The project's name, id and version, as CMakeLists.txt gives them.
        .product_name = CRM_PRODUCT_NAME,
        .version = CRM_VERSION,
        .version_major = CRM_VERSION_MAJOR,
        .version_minor = CRM_VERSION_MINOR,
        .version_micro = CRM_VERSION_PATCH,
        .identifier = CRM_APP_ID,
        .window = {.title = CRM_PRODUCT_NAME, .width = 1180, .height = 800, .min_width = 820, .min_height = 520},
        .scheme = "crm",
        .host = "app",
        .start_path = "/index.html",
        .page_files = crm::page::embedded_page_files(),
        .window_icon_png = crm::page::embedded_window_icon(),
    };
    return context;
}

int fail(const std::string& message) {
    std::cerr << "crm: start-up failed: " << message << '\n';
    return crm::k_startup_failure;
}

// The headless notice: the store read where the window keeps it, "Open" starting this program again.
int notify_due(std::optional<int> after_minute) {
    const crm::gtk::AppContext& app = app_context();
    const std::string identifier(app.identifier);
    g_set_prgname(identifier.c_str());
    try {
        return crm::app::notify_due({.product_name = std::string(app.product_name),
                                     .identifier = identifier,
                                     .data_dir = crm::gtk::app_data_dir(app.identifier),
                                     .window_program = std::filesystem::read_symlink("/proc/self/exe"),
                                     .after_minute = after_minute});
    } catch (const std::exception& e) {
        std::cerr << "crm: the follow-up notice: " << e.what() << '\n';
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == crm::app::k_notify_due_argument) {
        if (argc == 2) return notify_due(std::nullopt);
        const auto after = argc == 4 && std::string_view(argv[2]) == crm::app::k_after_argument
                               ? crm::commands::parse_time_of_day(argv[3])
                               : std::nullopt;
        if (!after) return fail("--notify-due takes nothing or --after HH:MM");
        return notify_due(after);
    }
    // The sync password passes through this process: never into a core file.
    crm::keep_out_of_core_files();
    // Before GTK, WebKit or any thread of ours starts.
    std::vector<std::string> set_for_webkit = crm::gtk::choose_web_renderer();
    const crm::gtk::AppContext& app = app_context();
    const std::string identifier(app.identifier);
    g_set_prgname(identifier.c_str());
    const std::string product(app.product_name);
    g_set_application_name(product.c_str());

    // The shell: GTK with its display. No arguments are handed to GTK.
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");

        // One window per user: a second start shows the running program's window
        // and ends. The test build runs beside any copy, so a test never talks
        // to a program that is already open on the desktop.
#ifdef CRM_AUTOMATION
    constexpr GApplicationFlags k_app_flags = G_APPLICATION_NON_UNIQUE;
#else
    constexpr GApplicationFlags k_app_flags = G_APPLICATION_DEFAULT_FLAGS;
#endif
    auto application = crm::gtk::adopt(gtk_application_new(identifier.c_str(), k_app_flags));
    GError* raw_error = nullptr;
    if (!g_application_register(G_APPLICATION(application.get()), nullptr, &raw_error)) {
        crm::gtk::GErrorPtr error(raw_error);
        return fail(std::string("cannot register the application: ") + (error ? error->message : "unknown error"));
    }
    if (g_application_get_is_remote(G_APPLICATION(application.get()))) {
        g_application_activate(G_APPLICATION(application.get()));
        return 0;
    }

    // The setup step: the data folder and crm.db, before any page command.
    std::filesystem::path data_dir, program;
    std::unique_ptr<crm::AppState> state;
    try {
        data_dir = crm::gtk::app_data_dir(app.identifier);
        program = std::filesystem::read_symlink("/proc/self/exe");
        state = crm::open_store(data_dir);
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    crm::gtk::GioOpener opener(std::move(set_for_webkit));
    crm::gtk::NativeSaveDialog save_dialog;
    crm::gtk::NativeOpenDialog open_dialog;
    crm::SaveDialog* save_chooser = &save_dialog;
    crm::OpenDialog* open_chooser = &open_dialog;
#ifdef CRM_AUTOMATION
    crm::gtk::automation::AnsweredSaveDialog answered_save(save_dialog);
    crm::gtk::automation::AnsweredOpenDialog answered_open(open_dialog);
    save_chooser = &answered_save;
    open_chooser = &answered_open;
#endif
    // An import's preview asks for its file from a thread of its own.
    crm::gtk::MainThreadOpenDialog open_on_ui_thread(*open_chooser);
    std::chrono::seconds keyring_limit = crm::secret::k_keyring_limit;
#ifdef CRM_AUTOMATION
    keyring_limit = crm::gtk::automation::keyring_limit(keyring_limit);
#endif
    crm::secret::LibsecretStore secrets(keyring_limit);
    crm::gtk::NoticeSchedule notices({.product_name = product,
                                      .identifier = identifier,
                                      .unit = CRM_NOTICE_UNIT,
                                      .program = program,
                                      .config_dir = g_get_user_config_dir()});
    crm::Dispatcher dispatcher(*state, crm::Platform{*save_chooser, open_on_ui_thread, opener, &secrets, &notices});
    crm::bridge::FirstAnswers first_answers(dispatcher);
    // The page's first answers are worked out while the web context, the window and the web
    // process start: Today's takes 150 ms at 100,000 contacts, as long as the window's making.
    first_answers.start();

    auto context = crm::gtk::create_web_context(app, data_dir);
    crm::gtk::WindowOptions options;
#ifdef CRM_AUTOMATION
    crm::gtk::automation::allow(context.get());
    options = crm::gtk::automation::window_options();
#endif

    crm::gtk::MainWindow window(app, context.get(), first_answers, options);
    save_dialog.set_parent(window.window());
    open_dialog.set_parent(window.window());
#ifdef CRM_AUTOMATION
    crm::gtk::automation::serve_sessions(context.get(), app, window);
#endif
    const int status = window.run(application.get());
    // A command still waiting on the desktop's keyring ends now, so that the
    // window's bridge, which waits for its commands, lets the program end.
    secrets.close();
    return status;
}

/*
 * Runs posted functions one after another on a single thread that owns a GLib main context. The
 * thread starts with the first post; stop queues a last function that quits the loop, then joins
 * the thread. One mutex orders posts against the stop.
 */
#include "shell/secret/secret_loop.hpp"

#include <memory>

namespace crm::secret {

namespace {

using Work = std::function<void()>;

gboolean run_work(gpointer data) {
    (*static_cast<Work*>(data))();
    // Removes the source after one run; GLib then calls free_work, which releases what the work
    // captured.
    return G_SOURCE_REMOVE;
}

void free_work(gpointer data) { delete static_cast<Work*>(data); }

void attach(GMainContext* context, Work work) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, run_work, new Work(std::move(work)), free_work);
    g_source_attach(source, context);
    g_source_unref(source);
}

} // namespace

SecretLoop::SecretLoop() : m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)) {}

SecretLoop::~SecretLoop() {
    // Does nothing if stop was already called; otherwise joins the thread before its loop and
    // context are released.
    stop([] {});
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

void SecretLoop::post(Work work) {
    const std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] {
            // libsecret's calls made here finish here.
            g_main_context_push_thread_default(m_context);
            g_main_loop_run(m_loop);
            g_main_context_pop_thread_default(m_context);
        });
    }
    attach(m_context, std::move(work));
}

void SecretLoop::stop(Work at_end) {
    std::thread thread;
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopped) return;
        m_stopped = true;
        // Taken out under the lock but joined after it, since work still running may call post and
        // need the mutex. If nothing was ever posted there is no thread, and at_end is not run.
        thread = std::move(m_thread);
        // A quit posted as work cannot come before the loop runs, and be lost.
        if (thread.joinable()) {
            attach(m_context, [this, at_end = std::move(at_end)] {
                at_end();
                g_main_loop_quit(m_loop);
            });
        }
    }
    if (thread.joinable()) thread.join();
}

} // namespace crm::secret

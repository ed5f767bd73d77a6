#pragma once

// A thread of its own running a GLib main context, where libsecret's
// asynchronous calls start and finish; the threads that wait for them wait
// with a limit, never inside libsecret.

#include <functional>
#include <mutex>
#include <thread>

#include <glib.h>

namespace crm::secret {

class SecretLoop {
public:
    SecretLoop();
    SecretLoop(const SecretLoop&) = delete;
    SecretLoop& operator=(const SecretLoop&) = delete;
    // Stops the loop: what is still under way in it is left unfinished.
    ~SecretLoop();

    // Runs work on the loop's thread (started by the first call), in order.
    void post(std::function<void()> work);
    // Runs at_end on the loop's thread once, then stops it; later posts are dropped.
    void stop(std::function<void()> at_end);

private:
    GMainContext* m_context;
    GMainLoop* m_loop;
    std::mutex m_mutex;
    std::thread m_thread;
    bool m_stopped = false;
};

} // namespace crm::secret

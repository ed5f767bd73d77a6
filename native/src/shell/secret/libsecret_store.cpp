/*
 * Keeps one secret per account key in the desktop's keyring: the caller's thread blocks while
 * libsecret works asynchronously on the SecretLoop's thread. The public methods wrap their
 * arguments in a shared Call; Impl::run posts begin for it and waits until end records an Outcome,
 * a reason to stop is set, or the limit passes. On the loop, a libsecret callback takes back its
 * Step and starts the next request: a store needs one, while lookup and erase search, may unlock
 * once, then read or delete. The shared service belongs to the loop's thread; the list of calls
 * and each call's result are guarded by mutexes.
 */
#include "shell/secret/libsecret_store.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <libsecret/secret.h>

#include "core/error.hpp"
#include "shell/secret/secret_loop.hpp"
#include "shell/secret/watched_service.hpp"

namespace crm::secret {

namespace {

using Clock = std::chrono::steady_clock;
// A call unanswered for this long waits on the desktop, prompt or not.
constexpr auto k_slow = std::chrono::seconds(1);
const std::string k_closing = "the program is closing";
const std::string k_cancelled = "the wait for the desktop's keyring was cancelled";

const SecretSchema* schema() {
    // Static, so the pointer handed to asynchronous calls stays valid after this returns. With
    // SECRET_SCHEMA_NONE a search given this schema matches its name as well as the account; the
    // null entry ends the attribute list.
    static const SecretSchema k_schema = {
        "com.brindlecove.crm.Sync",
        SECRET_SCHEMA_NONE,
        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &k_schema;
}

std::string item_label(const std::string& key) { return "Brindlecove CRM sync: " + key; }

// The release function is a template argument, so the deleter carries no state; unique_ptr does
// not call it for null.
template <class T, auto Release>
struct ReleaseWith {
    void operator()(T* pointer) const { Release(pointer); }
};
using ErrorPtr = std::unique_ptr<GError, ReleaseWith<GError, g_error_free>>;
using StrvPtr = std::unique_ptr<gchar*, ReleaseWith<gchar*, g_strfreev>>;
using TablePtr = std::unique_ptr<GHashTable, ReleaseWith<GHashTable, g_hash_table_unref>>;
using ValuePtr = std::unique_ptr<SecretValue, ReleaseWith<SecretValue, secret_value_unref>>;

// The attributes that find key's item; the table borrows key's text.
TablePtr attributes(const std::string& key) {
    // No destroy functions are given, so dropping the table frees neither string; key must outlive
    // it.
    TablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(key.c_str()));
    return table;
}

// Copies a null-terminated list, so the caller can free the original; a null list gives an empty
// vector.
std::vector<std::string> strings(gchar** list) {
    std::vector<std::string> out;
    for (gchar** p = list; p != nullptr && *p != nullptr; ++p) out.emplace_back(*p);
    return out;
}

enum class Kind { store, lookup, erase };

// How a call ended: its error, else the secret found (lookup) or where the secret stays (erase).
struct Outcome {
    // Empty means success, and run throws anything else. An outcome with both fields empty is a
    // finished store, a lookup that found nothing, or an erase that left nothing behind.
    std::string error;
    std::optional<std::string> text;
};

// One call, shared by the thread that waits for it and the loop that runs it.
struct Call {
    Call(Kind k, std::string name, std::string value) : kind(k), key(std::move(name)), secret(std::move(value)) {}
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    // Runs when the last holder lets go: the waiter, the list, or work still held by the loop.
    // service is still set here only if end never ran after begin took it.
    ~Call() {
        std::fill(secret.begin(), secret.end(), '\0');
        if (service != nullptr) g_object_unref(service);
        g_object_unref(cancellable);
    }

    const Kind kind;
    const std::string key;
    std::string secret; // store: emptied once handed to libsecret
    // Also carries the marks that prompted_for and prompt_open_for read, so each call needs a
    // cancellable of its own.
    GCancellable* const cancellable = g_cancellable_new();
    // The limit counts from here, so time spent queued in the loop is part of it.
    const Clock::time_point started = Clock::now();
    // The loop's thread alone.
    SecretService* service = nullptr; // a reference of its own while it runs
    // Which of the two searches is under way; on_searched reads it to know where its result
    // belongs.
    bool by_schema = true;
    // Keeps a call to one unlock request: without it, a keyring the user refuses to unlock would
    // prompt again after each search.
    bool unlock_asked = false;
    std::vector<std::string> found;  // unlocked items of this program's schema
    std::vector<std::string> locked; // locked items of the account
    // Deletions not yet answered; the one that brings this to zero ends the call, with the first
    // error if there was one.
    std::size_t deleting = 0;
    ErrorPtr delete_error;
    // Between the threads, under the mutex.
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    Outcome outcome;
    std::string stopped; // why its waiter stopped waiting
};

using CallPtr = std::shared_ptr<Call>;

// The prompt mark is looked at before the error's text, so an error in a call that showed a prompt
// is reported as a dismissal.
std::string failure(const Call& call, const GError& error) {
    if (prompted_for(call.cancellable)) return "the desktop's keyring prompt was dismissed";
    return std::string("the desktop's keyring failed: ") + error.message;
}

} // namespace

struct LibsecretStore::Impl {
    explicit Impl(std::chrono::seconds time_limit) : limit(time_limit) {}

    const std::chrono::seconds limit;
    std::mutex mutex;
    // A call is removed only by the thread that added it, so run's find does succeed.
    std::vector<CallPtr> calls; // under way
    bool closed = false;
    SecretService* service = nullptr; // the loop's thread alone
    // Declared last and so destroyed first, while the members its work uses still exist.
    SecretLoop loop;

    // ---- The waiting thread ----

    Outcome run(const CallPtr& call) {
        {
            // The check and the insertion share one lock with close: a call is either refused here
            // or already listed when stop_calls goes through the list.
            const std::lock_guard lock(mutex);
            if (closed) throw CommandError(k_closing);
            calls.push_back(call);
        }
        loop.post([this, call] { begin(call); });
        std::unique_lock lock(call->mutex);
        // The condition is tested before the first wait, so an answer that came early is not
        // missed. With a limit of 120 seconds, a call that sat 3 seconds in the loop's queue has
        // 117 left.
        call->changed.wait_until(lock, call->started + limit, [&] { return call->ended || !call->stopped.empty(); });
        // Copied under the lock, since end may still write the outcome after this thread has given
        // up. An answer that arrives before the waiter wakes wins over a stop or the time limit.
        const bool answered = call->ended;
        const Outcome outcome = call->outcome;
        const std::string stopped = call->stopped;
        // Released before the list's mutex is taken: stop_calls locks the list and then a call,
        // and the opposite order here could deadlock.
        lock.unlock();
        {
            const std::lock_guard calls_lock(mutex);
            calls.erase(std::find(calls.begin(), calls.end(), call));
        }
        // The cancel is posted, so it runs on the loop's thread and after the begin posted above.
        if (!answered) {
            // Its prompt is dismissed and its requests dropped; what it answers later goes unread.
            loop.post([call] { g_cancellable_cancel(call->cancellable); });
            if (!stopped.empty()) throw CommandError(stopped);
            throw CommandError(std::string(prompted_for(call->cancellable)
                                               ? "the desktop's keyring prompt was not answered"
                                               : "the desktop's keyring did not answer") +
                               " within " + std::to_string(limit.count()) + " seconds");
        }
        if (!outcome.error.empty()) throw CommandError(outcome.error);
        return outcome;
    }

    // Wakes the waiters without touching libsecret; each waiter then cancels its own requests in
    // run. A call that has ended keeps its answer, and one already stopped keeps its first reason.
    void stop_calls(const std::string& why) {
        const std::lock_guard lock(mutex);
        for (const CallPtr& call : calls) {
            {
                const std::lock_guard call_lock(call->mutex);
                if (call->ended || !call->stopped.empty()) continue;
                call->stopped = why;
            }
            call->changed.notify_all();
        }
    }

    // An open prompt counts at once, anything else only after k_slow: a call 0.8 seconds old with
    // no prompt open gives false, one 1.2 seconds old gives true.
    bool waiting() {
        const std::lock_guard lock(mutex);
        return std::any_of(calls.begin(), calls.end(), [](const CallPtr& call) {
            return prompt_open_for(call->cancellable) || Clock::now() - call->started > k_slow;
        });
    }

    // ---- The loop's thread ----

    struct Step {
        // A plain pointer is enough, because close joins the loop's thread before Impl is
        // destroyed; the CallPtr keeps the call alive even after its waiter has left.
        Impl* self;
        CallPtr call;
    };
    // Each step goes to exactly one asynchronous request, whose callback must hand it to take
    // once: take frees the allocation and returns a copy.
    gpointer step(const CallPtr& call) { return new Step{this, call}; }
    static Step take(gpointer data) {
        const std::unique_ptr<Step> step(static_cast<Step*>(data));
        return *step;
    }

    static void end(const CallPtr& call, Outcome outcome) {
        // Dropped on the loop's thread and before the waiter is woken. Whatever needs
        // call->service, keyring_name included, has to run before end.
        g_clear_object(&call->service);
        {
            const std::lock_guard lock(call->mutex);
            if (call->ended) return;
            call->ended = true;
            call->outcome = std::move(outcome);
        }
        call->changed.notify_all();
    }

    // A service that failed otherwise than by a prompt or a cancel is opened afresh by
    // the next call: the desktop's keyring may have been restarted meanwhile.
    void fail(const CallPtr& call, const GError& error) {
        // The shared service is dropped only if it is the one this call used: another call may
        // have opened a new one already. This comes before end, which clears call->service.
        if (!prompted_for(call->cancellable) && !g_error_matches(&error, G_IO_ERROR, G_IO_ERROR_CANCELLED) &&
            service != nullptr && service == call->service) {
            g_clear_object(&service);
        }
        end(call, {failure(*call, error), {}});
    }

    void begin(const CallPtr& call) {
        // Reached twice by a call that finds no service: it opens one, and on_opened calls begin
        // again. The collections are loaded along with it because keyring_name looks through them.
        if (service == nullptr) {
            secret_service_open(watched_service_type(), nullptr,
                                SecretServiceFlags(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS),
                                call->cancellable, on_opened, step(call));
            return;
        }
        // The call holds its own reference, so fail can drop the shared service for one call while
        // others still finish on it.
        call->service = SECRET_SERVICE(g_object_ref(service));
        if (call->kind != Kind::store) return search(call, true);
        // The SecretValue has its own copy, so the call's text is overwritten now instead of
        // staying until the desktop answers.
        const ValuePtr value(secret_value_new(call->secret.data(), gssize(call->secret.size()), "text/plain"));
        std::fill(call->secret.begin(), call->secret.end(), '\0');
        call->secret.clear();
        const TablePtr found_by = attributes(call->key);
        // The item goes to the default keyring; storing again under the same attributes replaces
        // the one there instead of adding a second.
        secret_service_store(call->service, schema(), found_by.get(), SECRET_COLLECTION_DEFAULT,
                             item_label(call->key).c_str(), value.get(), call->cancellable, on_stored, step(call));
    }

    static void on_opened(GObject*, GAsyncResult* result, gpointer data) {
        auto [self, call] = take(data);
        GError* raw = nullptr;
        SecretService* opened = secret_service_open_finish(result, &raw);
        const ErrorPtr error(raw);
        if (opened == nullptr) return self->fail(call, *error);
        // Calls that began before the first open answered each opened a service; the first to
        // arrive is kept and shared.
        if (self->service == nullptr) {
            self->service = opened;
        } else {
            g_object_unref(opened); // another call opened it meanwhile
        }
        self->begin(call);
    }

    static void on_stored(GObject*, GAsyncResult* result, gpointer data) {
        auto [self, call] = take(data);
        GError* raw = nullptr;
        secret_service_store_finish(call->service, result, &raw);
        const ErrorPtr error(raw);
        if (error) return self->fail(call, *error);
        end(call, {});
    }

    // The unlocked items of this program's schema, then the locked ones of the account:
    // a locked keyring keeps no schema name to match. Those locked are unlocked (the
    // desktop prompts) and both are looked for again, once.
    void search(const CallPtr& call, bool by_schema) {
        call->by_schema = by_schema;
        const TablePtr found_by = attributes(call->key);
        secret_service_search_for_dbus_paths(call->service, by_schema ? schema() : nullptr, found_by.get(),
                                             call->cancellable, on_searched, step(call));
    }

    // An account with nothing locked takes two searches, by schema and by account. With a locked
    // item it takes two searches, one unlock, two more searches, and then found_all, whatever the
    // unlock achieved.
    static void on_searched(GObject*, GAsyncResult* result, gpointer data) {
        auto [self, call] = take(data);
        gchar** unlocked = nullptr;
        gchar** locked = nullptr;
        GError* raw = nullptr;
        secret_service_search_for_dbus_paths_finish(call->service, result, &unlocked, &locked, &raw);
        const StrvPtr own_unlocked(unlocked), own_locked(locked);
        const ErrorPtr error(raw);
        if (error) return self->fail(call, *error);
        if (call->by_schema) {
            // Only the unlocked half of the schema search and the locked half of the account
            // search are kept. An unlocked item found by account alone may belong to another
            // program and must not be read or deleted.
            call->found = strings(unlocked);
            return self->search(call, false);
        }
        call->locked = strings(locked);
        if (call->locked.empty() || call->unlock_asked) return self->found_all(call);
        call->unlock_asked = true;
        // The array borrows the text in call->locked and needs the null at its end.
        std::vector<const gchar*> paths;
        for (const std::string& path : call->locked) paths.push_back(path.c_str());
        paths.push_back(nullptr);
        secret_service_unlock_dbus_paths(call->service, paths.data(), call->cancellable, on_unlocked, self->step(call));
    }

    static void on_unlocked(GObject*, GAsyncResult* result, gpointer data) {
        auto [self, call] = take(data);
        gchar** unlocked = nullptr;
        GError* raw = nullptr;
        // A refusal is no error here: the search again finds the items still locked.
        secret_service_unlock_dbus_paths_finish(call->service, result, &unlocked, &raw);
        const StrvPtr own_unlocked(unlocked);
        const ErrorPtr error(raw);
        if (error) return self->fail(call, *error);
        self->search(call, true);
    }

    // A lookup reads the first unlocked item even if others are locked; only when all that exists
    // is locked does it fail, and with no item at all it ends empty. An erase deletes every
    // unlocked item, then reports on locked ones.
    void found_all(const CallPtr& call) {
        if (call->kind == Kind::lookup) {
            if (!call->found.empty()) {
                secret_service_get_secret_for_dbus_path(call->service, call->found.front().c_str(), call->cancellable,
                                                        on_secret, step(call));
            } else if (!call->locked.empty()) {
                end(call, {"the desktop's keyring \u201c" + keyring_name(*call) +
                               "\u201d was not unlocked, so the password kept there cannot be read",
                           {}});
            } else {
                end(call, {});
            }
            return;
        }
        // Set to the full count before the first request, as on_deleted counts it down.
        call->deleting = call->found.size();
        if (call->deleting == 0) return erased(call);
        for (const std::string& path : call->found) {
            secret_service_delete_item_dbus_path(call->service, path.c_str(), call->cancellable, on_deleted,
                                                 step(call));
        }
    }

    static void on_secret(GObject*, GAsyncResult* result, gpointer data) {
        auto [self, call] = take(data);
        GError* raw = nullptr;
        const ValuePtr value(secret_service_get_secret_for_dbus_path_finish(call->service, result, &raw));
        const ErrorPtr error(raw);
        if (error) return self->fail(call, *error);
        // No value and no error means there is nothing to return, so the lookup ends as if no item
        // was found.
        if (!value) return end(call, {});
        gsize length = 0;
        const gchar* text = secret_value_get(value.get(), &length);
        // Built from the length, so a zero byte inside the secret does not cut it short.
        end(call, {"", std::string(text, length)});
    }

    static void on_deleted(GObject*, GAsyncResult* result, gpointer data) {
        auto [self, call] = take(data);
        GError* raw = nullptr;
        secret_service_delete_item_dbus_path_finish(call->service, result, &raw);
        const ErrorPtr error(raw);
        // Copied because error is freed on return. With three deletions and the second failing,
        // deleting goes 2, 1, 0 and the error waits for the last answer: ending earlier would
        // clear the service that the remaining callbacks need.
        if (error && !call->delete_error) call->delete_error.reset(g_error_copy(error.get()));
        if (--call->deleting > 0) return;
        if (call->delete_error) return self->fail(call, *call->delete_error);
        self->erased(call);
    }

    // Items left in a locked keyring do not make the erase fail: the text tells the caller where
    // the password stays, and erase returns it.
    void erased(const CallPtr& call) {
        if (call->locked.empty()) return end(call, {});
        end(call, {"", "the password stays in the desktop's keyring \u201c" + keyring_name(*call) +
                           "\u201d, which was not unlocked: remove \u201c" + item_label(call->key) + "\u201d there"});
    }

    // The label of the keyring that holds the call's first locked item, as the desktop shows it.
    static std::string keyring_name(const Call& call) {
        // Needs a locked item and a live call.service. An item path ending in
        // "/collection/login/7" gives the keyring path ending in "/collection/login"; if no
        // collection has that path or its label is empty, the name is "login".
        const std::string& item_path = call.locked.front();
        const std::string path = item_path.substr(0, item_path.rfind('/'));
        std::string name;
        GList* collections = secret_service_get_collections(call.service);
        for (GList* c = collections; c != nullptr; c = c->next) {
            if (path != g_dbus_proxy_get_object_path(G_DBUS_PROXY(c->data))) continue;
            gchar* label = secret_collection_get_label(SECRET_COLLECTION(c->data));
            if (label != nullptr) name = label;
            g_free(label);
        }
        g_list_free_full(collections, g_object_unref);
        return name.empty() ? path.substr(path.rfind('/') + 1) : name;
    }
};

LibsecretStore::LibsecretStore(std::chrono::seconds limit) : m(std::make_unique<Impl>(limit)) {}

LibsecretStore::~LibsecretStore() { close(); }

// Returns nothing on success; a failure, a stop or a timeout leaves run as a CommandError.
std::optional<std::string> LibsecretStore::store(const std::string& key, const std::string& secret) {
    m->run(std::make_shared<Call>(Kind::store, key, secret));
    return std::nullopt;
}

std::optional<std::string> LibsecretStore::lookup(const std::string& key) {
    return m->run(std::make_shared<Call>(Kind::lookup, key, "")).text;
}

std::optional<std::string> LibsecretStore::erase(const std::string& key) {
    return m->run(std::make_shared<Call>(Kind::erase, key, "")).text;
}

bool LibsecretStore::waiting() { return m->waiting(); }

// Stops only the calls under way; unlike after close, later ones are accepted.
void LibsecretStore::cancel() { m->stop_calls(k_cancelled); }

// The order matters: closed keeps new calls out, stop_calls releases the waiters, and only then is
// the loop stopped and joined. The service is released on the thread that used it. A second close
// finds the loop stopped and changes nothing.
void LibsecretStore::close() {
    {
        const std::lock_guard lock(m->mutex);
        m->closed = true;
    }
    m->stop_calls(k_closing);
    m->loop.stop([impl = m.get()] {
        if (impl->service != nullptr) g_object_unref(impl->service);
        impl->service = nullptr;
    });
}

} // namespace crm::secret

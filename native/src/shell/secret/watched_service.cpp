/*
 * Subclasses libsecret's SecretService to notice prompts: its prompt_async sets two marks on the
 * call's cancellable, passes the prompt to the parent, and clears the open mark when the parent is
 * done. The marks are GObject data, so whoever holds the cancellable can ask about them later.
 */
#include "shell/secret/watched_service.hpp"

#include <memory>

namespace {

// GObject needs the parent's struct as the first member, here and in the class below.
struct CrmWatchedService {
    SecretService parent;
};

struct CrmWatchedServiceClass {
    SecretServiceClass parent_class;
};

G_DEFINE_TYPE(CrmWatchedService, crm_watched_service, SECRET_TYPE_SERVICE)

constexpr const char* k_prompted = "crm-prompted";
constexpr const char* k_open = "crm-prompt-open";

// False is stored as a null pointer, which marked reads the same as a mark never set.
void mark(GCancellable* cancellable, const char* name, bool value) {
    if (cancellable != nullptr) g_object_set_data(G_OBJECT(cancellable), name, GINT_TO_POINTER(value ? 1 : 0));
}

bool marked(GCancellable* cancellable, const char* name) {
    return cancellable != nullptr && g_object_get_data(G_OBJECT(cancellable), name) != nullptr;
}

// The caller's own callback, called once the prompt is done.
struct PromptDone {
    GAsyncReadyCallback callback;
    gpointer data;
    GCancellable* cancellable; // a reference of its own, or null
};

// The open mark is cleared before the caller's callback runs, so that callback already sees the
// prompt as closed.
void on_prompt_done(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<PromptDone> done(static_cast<PromptDone*>(data));
    mark(done->cancellable, k_open, false);
    if (done->cancellable != nullptr) g_object_unref(done->cancellable);
    done->callback(source, result, done->data);
}

void prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type, GCancellable* cancellable,
                  GAsyncReadyCallback callback, gpointer data) {
    // This mark is not cleared afterwards: a finished call can still be asked whether it prompted.
    mark(cancellable, k_prompted, true);
    mark(cancellable, k_open, true);
    auto* done =
        new PromptDone{callback, data, cancellable != nullptr ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr};
    // The result stays the parent's own, so that its prompt_finish reads it.
    SECRET_SERVICE_CLASS(crm_watched_service_parent_class)
        ->prompt_async(self, prompt, return_type, cancellable, on_prompt_done, done);
}

void crm_watched_service_init(CrmWatchedService*) {}

void crm_watched_service_class_init(CrmWatchedServiceClass* klass) {
    SECRET_SERVICE_CLASS(klass)->prompt_async = prompt_async;
}

} // namespace

namespace crm::secret {

GType watched_service_type() { return crm_watched_service_get_type(); }

bool prompted_for(GCancellable* cancellable) { return marked(cancellable, k_prompted); }

bool prompt_open_for(GCancellable* cancellable) { return marked(cancellable, k_open); }

} // namespace crm::secret

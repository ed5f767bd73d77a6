/*
 * Each operation is a blocking libsecret call that finds its item by the schema and an account
 * attribute holding the key. Failures take one path: the call fills a GError and check throws it
 * as a CommandError.
 */
#include "libsecret_store.hpp"

#include <memory>

#include <libsecret/secret.h>

#include "error.hpp"

namespace crm::secret {

namespace {

const SecretSchema* schema() {
    static const SecretSchema k_schema = {
        "com.brindlecove.crm.Sync",
        SECRET_SCHEMA_NONE,
        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &k_schema;
}

struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};

// Throws the secret store's failure in words, the key and secret left out.
void check(GError* raw) {
    // Owned before the throw, so the error is freed once its message has been copied.
    const std::unique_ptr<GError, ErrorDeleter> error(raw);
    if (error) throw CommandError(std::string("the secret store did not answer: ") + error->message);
}

} // namespace

std::optional<std::string> LibsecretStore::store(const std::string& key, const std::string& secret) {
    GError* error = nullptr;
    // Storing under an existing key updates that item, since the attributes match; the label is
    // for display only.
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, ("Brindlecove CRM sync: " + key).c_str(),
                               secret.c_str(), nullptr, &error, "account", key.c_str(), nullptr);
    check(error);
    return std::nullopt;
}

std::optional<std::string> LibsecretStore::lookup(const std::string& key) {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "account", key.c_str(), nullptr);
    check(error);
    // A missing item gives null without an error, so check runs first to tell the two apart.
    if (found == nullptr) return std::nullopt;
    std::string out(found);
    secret_password_free(found);
    return out;
}

void LibsecretStore::erase(const std::string& key) {
    GError* error = nullptr;
    // The returned flag is ignored, so erasing an absent key is no failure.
    secret_password_clear_sync(schema(), nullptr, &error, "account", key.c_str(), nullptr);
    check(error);
}

} // namespace crm::secret

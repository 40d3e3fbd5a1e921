/*
 * Keeps credentials in the desktop's Secret Service through libsecret, each found by its service
 * and username attributes. The calls are synchronous and wait for the service, so each method
 * passes through refuse_blocking_call before anything else. It then builds an attribute table,
 * makes the libsecret call and turns a GError into an AppError with keyring_error_from.
 */
#include "platform/secret_service_store.h"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include "core/thread_marks.h"

namespace velta::platform {

namespace {

// Matching is on the two attributes only, whatever wrote the item.
const SecretSchema* schema() {
    // Static because callers receive a pointer to it. The entry with a null name ends the
    // attribute list.
    static const SecretSchema s = {
        "app.velta.mails.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &s;
}

// The strings must outlive the table: it borrows them.
struct Attributes {
    std::string service, user;
    GHashTable* table;
    // The table is made without destroy functions, so releasing it frees neither keys nor values.
    // The const_casts only satisfy GLib's untyped pointer parameters.
    Attributes(std::string_view s, std::string_view u)
        : service(s), user(u), table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), service.data());
        g_hash_table_insert(table, const_cast<char*>("username"), user.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    // A copy would share the table pointer, release it twice and leave the table pointing at the
    // first object's strings.
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// Frees the error on each way out. A return value built from e is finished before this destructor
// runs, so keyring_error_from can still read the message.
struct ErrorGuard {
    GError* e = nullptr;
    ~ErrorGuard() {
        if (e) g_error_free(e);
    }
};

}  // namespace

AppError keyring_error_from(const GError* error) {
    using K = KeyringError::Kind;
    if (!error) return AppError::keyring({K::PlatformFailure, "unknown error"});
    // Bus and I/O failures and a locked collection count as having no access to the storage; any
    // other error is a platform failure.
    bool no_access = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                     (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
    return AppError::keyring({no_access ? K::NoStorageAccess : K::PlatformFailure, error->message});
}

Result<std::optional<std::string>> SecretServiceStore::get(std::string_view service,
                                                           std::string_view user) {
    refuse_blocking_call("Secret Service lookup (SecretServiceStore::get)");
    Attributes attrs(service, user);
    ErrorGuard err;
    // A null service: libsecret's shared connection to the session bus's Secret Service.
    SecretValue* value = secret_service_lookup_sync(nullptr, schema(), attrs.table, nullptr, &err.e);
    if (err.e) return keyring_error_from(err.e);
    // No matching item is a success with an empty optional, which callers must tell apart from an
    // error.
    if (!value) return std::optional<std::string>{};
    gsize len = 0;
    const gchar* data = secret_value_get(value, &len);
    std::optional<std::string> out;
    // data belongs to value, so the bytes are copied before the unref. Text that is not valid
    // UTF-8, or contains a NUL byte, leaves out empty and ends in BadEncoding below.
    if (g_utf8_validate(data, static_cast<gssize>(len), nullptr)) out.emplace(data, len);
    secret_value_unref(value);
    if (!out) return AppError::keyring({KeyringError::Kind::BadEncoding});
    return out;
}

Result<> SecretServiceStore::set(std::string_view service, std::string_view user,
                                 std::string_view secret) {
    refuse_blocking_call("Secret Service store (SecretServiceStore::set)");
    Attributes attrs(service, user);
    // The label is only for display and plays no part in lookups: user "ann" and service "mail"
    // give "ann.mail".
    std::string label = fmt::format("{}.{}", user, service);
    // libsecret copies the secret, and the explicit length means the view need not end in a NUL.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                          "text/plain");
    ErrorGuard err;
    // Replaces an item with the same attributes.
    gboolean stored = secret_service_store_sync(nullptr, schema(), attrs.table,
                                                SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                nullptr, &err.e);
    // Released before the result is tested, so both outcomes drop the reference.
    secret_value_unref(value);
    if (!stored) return keyring_error_from(err.e);
    return ok();
}

Result<> SecretServiceStore::remove(std::string_view service, std::string_view user) {
    refuse_blocking_call("Secret Service clear (SecretServiceStore::remove)");
    Attributes attrs(service, user);
    ErrorGuard err;
    // False without an error: nothing matched, which is success.
    secret_service_clear_sync(nullptr, schema(), attrs.table, nullptr, &err.e);
    if (err.e) return keyring_error_from(err.e);
    return ok();
}

Result<std::vector<std::string>> SecretServiceStore::users(std::string_view service) {
    refuse_blocking_call("Secret Service search (SecretServiceStore::users)");
    std::string wanted(service);
    // Built by hand because Attributes would add a username too. With the service alone, the items
    // of all its users match. wanted must live until the search is over, since the table borrows
    // its text.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), wanted.data());
    ErrorGuard err;
    // SECRET_SEARCH_ALL is needed to get more than one match. Secrets are not requested, as only
    // the attributes are read.
    GList* items = secret_service_search_sync(nullptr, schema(), attrs, SECRET_SEARCH_ALL, nullptr, &err.e);
    g_hash_table_unref(attrs);
    if (err.e) return keyring_error_from(err.e);
    std::vector<std::string> out;
    for (GList* l = items; l; l = l->next) {
        GHashTable* found = secret_item_get_attributes(SECRET_ITEM(l->data));
        // Items without a username attribute are left out. The name is copied because it belongs
        // to found, which is released next.
        if (const auto* user = static_cast<const char*>(g_hash_table_lookup(found, "username"))) out.emplace_back(user);
        g_hash_table_unref(found);
    }
    // Drops the reference to each item as well as the list itself.
    g_list_free_full(items, g_object_unref);
    return out;
}

}  // namespace velta::platform

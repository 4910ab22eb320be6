#include "core/secrets/keyring_key.hpp"

#include "core/util/errors.hpp"

#include <libsecret/secret.h>
#include <sodium.h>
#include <string>
#include <string_view>

namespace dorvane::core::secrets {

namespace {

constexpr const char* kPurposeAttribute = "purpose";
constexpr const char* kPurpose = "secrets-master-key";
constexpr const char* kLabel = "Dorvane secret store master key";

const SecretSchema* Schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.dorvane.SecretStore";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = kPurposeAttribute;
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// Takes the GError and gives its message (never holds secret material).
std::string TakeMessage(GError*& error) {
    std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

template <class T> struct GObjectRef {
    T* p = nullptr;
    ~GObjectRef() {
        if (p != nullptr) {
            g_object_unref(p);
        }
    }
};

[[noreturn]] void ThrowRefused(const std::string& why) {
    throw util::InvalidOperationError("The desktop keyring is locked or has no default keyring, so the "
                                      "secret cannot be protected (" +
                                      why + "). Unlock the keyring and try again.");
}

// Makes sure the default collection exists and is unlocked, as the keyring's
// own clients do: a missing one is created and a locked one unlocked, both
// through the keyring's prompt (which waits for the user). Only then does a
// lookup that finds nothing mean "no key yet". A prompt that is dismissed or
// cannot be shown (no display) is a clear error, and no key is made.
void EnsureDefaultCollectionUnlocked() {
    GError* error = nullptr;
    GObjectRef<SecretService> service{secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error)};
    if (service.p == nullptr) {
        throw util::IoError("The desktop keyring cannot be reached: " + TakeMessage(error));
    }
    GObjectRef<SecretCollection> collection{secret_collection_for_alias_sync(
        service.p, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error)};
    if (error != nullptr) {
        throw util::IoError("The desktop keyring cannot be reached: " + TakeMessage(error));
    }
    if (collection.p == nullptr) {
        collection.p = secret_collection_create_sync(service.p, "Default keyring", SECRET_COLLECTION_DEFAULT,
                                                     SECRET_COLLECTION_CREATE_NONE, nullptr, &error);
        if (collection.p == nullptr || error != nullptr) {
            ThrowRefused(error != nullptr ? "no default keyring could be created: " + TakeMessage(error)
                                          : "creating the default keyring was cancelled");
        }
    }
    if (!secret_collection_get_locked(collection.p)) {
        return;
    }
    GList objects{collection.p, nullptr, nullptr};
    GList* unlocked = nullptr;
    const gint count = secret_service_unlock_sync(service.p, &objects, nullptr, &unlocked, &error);
    g_list_free_full(unlocked, g_object_unref);
    if (error != nullptr) {
        ThrowRefused("unlocking failed: " + TakeMessage(error));
    }
    if (count < 1) {
        ThrowRefused("unlocking was cancelled");
    }
}

MasterKey FromText(const char* text) {
    const std::string_view view(text);
    MasterKey key;
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(key.Bytes.data(), key.Bytes.size(), view.data(), view.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != view.data() + view.size() || length != key.Bytes.size()) {
        throw util::InvalidDataError("The secret store's master key in the desktop keyring is damaged.");
    }
    return key;
}

} // namespace

bool KeyringKey::ServiceAnswers() {
    GError* error = nullptr;
    GObjectRef<SecretService> service{secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error)};
    if (service.p == nullptr) {
        g_clear_error(&error);
        return false;
    }
    // Reading the default alias is a real call to the service (and starts a
    // service that the bus activates); it asks the user nothing.
    GObjectRef<SecretCollection> collection{secret_collection_for_alias_sync(
        service.p, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error)};
    if (error != nullptr) {
        g_clear_error(&error);
        return false;
    }
    return true;
}

bool KeyringKey::DefaultCollectionLocked() {
    GError* error = nullptr;
    GObjectRef<SecretService> service{secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error)};
    if (service.p == nullptr) {
        g_clear_error(&error);
        return false;
    }
    // Asked over the bus itself: a collection object made on a worker
    // thread would leave some of GIO's state behind for good.
    auto* proxy = G_DBUS_PROXY(service.p);
    GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
    const gchar* name = g_dbus_proxy_get_name(proxy);
    GVariant* alias = g_dbus_connection_call_sync(
        bus, name, g_dbus_proxy_get_object_path(proxy), "org.freedesktop.Secret.Service", "ReadAlias",
        g_variant_new("(s)", SECRET_COLLECTION_DEFAULT), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    if (alias == nullptr) {
        g_clear_error(&error);
        return false;
    }
    const gchar* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    bool locked = false;
    if (std::string_view(path) != "/") { // "/": no default collection
        GVariant* reply =
            g_dbus_connection_call_sync(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                                        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (reply != nullptr) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            locked = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(reply);
        } else {
            g_clear_error(&error);
        }
    }
    g_variant_unref(alias);
    return locked;
}

std::optional<MasterKey> KeyringKey::Lookup() {
    GError* error = nullptr;
    gchar* text =
        secret_password_lookup_sync(Schema(), nullptr, &error, kPurposeAttribute, kPurpose, nullptr);
    if (error != nullptr) {
        if (text != nullptr) {
            secret_password_free(text);
        }
        throw util::IoError("Cannot read the secret store's master key from the desktop keyring: " +
                            TakeMessage(error));
    }
    if (text == nullptr) {
        return std::nullopt; // none stored, or locked
    }
    try {
        MasterKey key = FromText(text);
        secret_password_free(text); // wipes the text
        return key;
    } catch (...) {
        secret_password_free(text);
        throw;
    }
}

MasterKey KeyringKey::LookupOrCreate() {
    // Unlocked first (at most one prompt): a lookup in a locked keyring
    // asks on its own, and a cancelled question would then come twice.
    EnsureDefaultCollectionUnlocked();
    if (auto key = Lookup()) {
        return *key;
    }
    const MasterKey key = MasterKey::Random();
    std::string text(sodium_base64_encoded_len(key.Bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), key.Bytes.data(), key.Bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, kLabel, text.c_str(), nullptr, &error,
                                   kPurposeAttribute, kPurpose, nullptr);
    sodium_memzero(text.data(), text.size());
    if (!stored || error != nullptr) {
        throw util::IoError("Cannot store the secret store's master key in the desktop keyring: " +
                            TakeMessage(error));
    }
    // Read back what the keyring now holds: when another process stored its
    // key at the same moment, both go on with the one that stayed.
    if (auto kept = Lookup()) {
        return *kept;
    }
    throw util::IoError("The desktop keyring did not keep the secret store's master key.");
}

} // namespace dorvane::core::secrets

/*
 * Reads, stores and deletes credentials as libsecret items with synchronous calls. Each operation
 * first checks that a session bus exists, and they share one schema in which the target attribute
 * finds the item and the user name travels along. Errors are freed and dropped, so a caller learns
 * of a failure only from the returned bool, and from remove not at all.
 */
#include "platform/nas/SecretStore.h"

#include "platform/files/AppDataFolders.h"
#include "platform/text/OutsideText.h"

#include <libsecret/secret.h>

namespace lumentide::platform::secrets
{
namespace
{
const SecretSchema* schema()
{
    // The entry with the null name ends the attribute list. With SECRET_SCHEMA_NONE the schema
    // name takes part in matching, so renaming it would hide items already stored.
    static const SecretSchema nasSchema = {"org.lumentide.NasCredential",
                                           SECRET_SCHEMA_NONE,
                                           {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                           0,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr};
    return &nasSchema;
}

// Without a session bus there is no Secret Service; asking would only let GIO try to start a bus.
bool sessionBusKnown()
{
    if (environment("DBUS_SESSION_BUS_ADDRESS").isNotEmpty())
        return true;
    // The usual user bus socket sits here even when the address variable is not set.
    const auto runtime = environment("XDG_RUNTIME_DIR");
    return runtime.isNotEmpty() && juce::File(runtime).getChildFile("bus").exists();
}

void clearError(GError*& error)
{
    // GLib expects a null error on entry, and read passes the same variable to two calls.
    if (error != nullptr)
        g_error_free(error);
    error = nullptr;
}
} // namespace

bool read(const juce::String& target, juce::String& user, juce::String& password)
{
    if (!sessionBusKnown())
        return false;
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL the search gives at most one item. The attribute pairs must end
    // with nullptr.
    GList* items = secret_password_search_sync(
        schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error,
        "target", target.toRawUTF8(), nullptr);
    clearError(error);
    bool found = false;
    if (items != nullptr)
    {
        auto* item = static_cast<SecretRetrievable*>(items->data);
        GHashTable* attributes = secret_retrievable_get_attributes(item);
        SecretValue* secret = secret_retrievable_retrieve_secret_sync(item, nullptr, &error);
        clearError(error);
        if (attributes != nullptr)
        {
            if (const auto* name = static_cast<const char*>(g_hash_table_lookup(attributes, "user")))
                user = decodeTextUpToNul(name);
            // The looked-up name belongs to this table, so it is decoded before the table is
            // released.
            g_hash_table_unref(attributes);
        }
        if (secret != nullptr)
        {
            gsize length = 0;
            const gchar* bytes = secret_value_get(secret, &length);
            if (bytes != nullptr && length > 0)
                password = decodeText(bytes, length);
            secret_value_unref(secret);
        }
        // An item lacking the user attribute still counts as found, and the caller's user then
        // stays as passed.
        found = true;
        g_list_free_full(items, g_object_unref);
    }
    return found;
}

bool store(const juce::String& target, const juce::String& label, const juce::String& user,
           const juce::String& password)
{
    if (!sessionBusKnown())
        return false;
    // The user is part of an item's attributes, so storing bob after anna would add a second item
    // beside hers; clearing by target first leaves one.
    remove(target);
    GError* error = nullptr;
    const bool stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.toRawUTF8(), password.toRawUTF8(),
                                   nullptr, &error, "target", target.toRawUTF8(), "user", user.toRawUTF8(), nullptr);
    clearError(error);
    return stored;
}

void remove(const juce::String& target)
{
    if (!sessionBusKnown())
        return;
    GError* error = nullptr;
    // Only the target is matched, so items of every user name under it go.
    secret_password_clear_sync(schema(), nullptr, &error, "target", target.toRawUTF8(), nullptr);
    clearError(error);
}
} // namespace lumentide::platform::secrets

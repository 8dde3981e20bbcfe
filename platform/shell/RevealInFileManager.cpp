/*
 * Tries two routes in turn to show a file to the user. The first is a blocking D-Bus call on a
 * private connection, which needs a bus address and a file URI before it connects. If any step of
 * that fails, the file's parent folder is handed to xdg-open as a detached process. The returned
 * route tells which attempt succeeded.
 */
#include "platform/shell/RevealInFileManager.h"

#include "platform/files/AppDataFolders.h"
#include "platform/system/DetachedProcess.h"

#include <gio/gio.h>

namespace lumentide::platform
{
namespace
{
// The session bus's address, without letting GIO autolaunch a bus through X11.
juce::String sessionBusAddress()
{
    const auto fromEnvironment = environment("DBUS_SESSION_BUS_ADDRESS");
    if (fromEnvironment.isNotEmpty())
        return fromEnvironment;
    // With no address in the environment, the socket named bus in the runtime directory is used,
    // but only if it exists. With XDG_RUNTIME_DIR=/run/user/1000 the address becomes
    // unix:path=/run/user/1000/bus.
    const auto runtime = environment("XDG_RUNTIME_DIR");
    if (runtime.isNotEmpty() && juce::File(runtime).getChildFile("bus").exists())
        return "unix:path=" + runtime + "/bus";
    return {};
}
} // namespace

bool askFileManagerToShow(const juce::String& path, int timeoutMilliseconds)
{
    const auto address = sessionBusAddress();
    if (address.isEmpty())
        return false;
    // GLib returns null for a path that is not absolute, so such a path never reaches the bus. The
    // string is ours to free.
    gchar* uri = g_filename_to_uri(path.toRawUTF8(), nullptr, nullptr);
    if (uri == nullptr)
        return false;

    GError* error = nullptr;
    // A connection of our own: the shared one would outlive a bus that tests start and stop.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.toRawUTF8(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                          | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    bool answered = false;
    if (connection != nullptr)
    {
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&items, "s", uri);
        // g_variant_new consumes the builder and the call takes over the floating parameters, so
        // neither is freed here. The timeout covers this call, not the connecting before it.
        GVariant* reply =
            g_dbus_connection_call_sync(connection, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMilliseconds, nullptr, &error);
        answered = reply != nullptr;
        if (reply != nullptr)
            g_variant_unref(reply);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    // Both calls can share one error: the second runs only when the first gave a connection and so
    // left it null.
    if (error != nullptr)
        g_error_free(error);
    g_free(uri);
    return answered;
}

RevealRoute revealInFileManager(const juce::String& path)
{
    if (path.isEmpty())
        return RevealRoute::none;
    if (askFileManagerToShow(path, 1000))
        return RevealRoute::fileManager;
    const auto folder = juce::File(path).getParentDirectory().getFullPathName();
    return startDetachedProcess({"xdg-open", folder}) ? RevealRoute::folderOpener : RevealRoute::none;
}
} // namespace lumentide::platform

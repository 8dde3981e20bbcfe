/*
 * Mounts an SMB share through GIO on a private main context that the calling thread drives itself,
 * so an asynchronous mount behaves like a blocking call. mount creates an Attempt, starts the
 * operation and iterates the context; the ask-password and ask-question handlers answer from that
 * Attempt, and mounted stores the final code and sets done, which ends the loop. codeForFailure
 * turns GIO errors into this library's codes, and localPathOf finds where a mounted location
 * appears in the file system.
 */
#include "platform/nas/ShareMount.h"

#include "platform/text/OutsideText.h"

#include <gio/gio.h>

#include <memory>

namespace lumentide::platform::smb
{
namespace
{
// What one mount attempt shares with its callbacks; they run on the attempt's own main context.
struct Attempt
{
    Login login = Login::anonymous;
    std::string user, domain, password;
    int passwordRequests = 0;
    bool refused = false;
    bool done = false;
    int code = noError;
};

void askPassword(GMountOperation* operation, gchar*, gchar* defaultUser, gchar*, GAskPasswordFlags flags, gpointer data)
{
    auto* attempt = static_cast<Attempt*>(data);
    // A second request within one attempt means the first answer was refused.
    if (++attempt->passwordRequests > 1
        || (attempt->login == Login::anonymous && (flags & G_ASK_PASSWORD_ANONYMOUS_SUPPORTED) == 0))
    {
        // Set before the reply, because mounted reads this flag to report logonFailure whatever
        // error GIO gives for the aborted operation.
        attempt->refused = true;
        g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
        return;
    }
    g_mount_operation_set_password_save(operation, G_PASSWORD_SAVE_NEVER);
    switch (attempt->login)
    {
    case Login::anonymous:
        g_mount_operation_set_anonymous(operation, TRUE);
        break;
    case Login::guest:
        g_mount_operation_set_username(operation, "guest");
        g_mount_operation_set_password(operation, "");
        break;
    case Login::user:
        // Without a name the server is asked for the account gvfs proposes (the local user).
        g_mount_operation_set_username(operation, attempt->user.empty() ? (defaultUser != nullptr ? defaultUser : "")
                                                                        : attempt->user.c_str());
        // Without a domain in the user text the operation keeps the one it already has.
        if (!attempt->domain.empty())
            g_mount_operation_set_domain(operation, attempt->domain.c_str());
        g_mount_operation_set_password(operation, attempt->password.c_str());
        break;
    }
    g_mount_operation_reply(operation, G_MOUNT_OPERATION_HANDLED);
}

// Nobody is there to choose an answer, so a question of any kind ends the attempt, and the refused
// flag makes it count as logonFailure.
void askQuestion(GMountOperation* operation, gchar*, GStrv, gpointer data)
{
    static_cast<Attempt*>(data)->refused = true;
    g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
}

// data is a heap-allocated shared_ptr, which keeps the Attempt alive for this callback even if
// mount has stopped waiting. Deleting it at the end drops only this reference; mount holds its
// own.
void mounted(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* owner = static_cast<std::shared_ptr<Attempt>*>(data);
    auto& attempt = **owner;
    GError* error = nullptr;
    if (g_file_mount_enclosing_volume_finish(G_FILE(source), result, &error))
        attempt.code = noError;
    else
    {
        // A refusal outranks GIO's own error, except a cancellation, which stays cancelled. Error
        // codes have meaning only within their domain, so an error from another domain is passed
        // as G_IO_ERROR_FAILED and judged by its text.
        attempt.code = attempt.refused && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                           ? logonFailure
                           : codeForFailure(error->domain == G_IO_ERROR ? error->code : G_IO_ERROR_FAILED,
                                            decodeTextUpToNul(error->message));
        if (error->domain == G_DBUS_ERROR)
            attempt.code = noNetwork; // the gvfs daemon cannot be reached
        g_error_free(error);
    }
    attempt.done = true;
    delete owner;
}

// Does no work: the timer exists to wake the blocking iteration in mount, and returning
// G_SOURCE_CONTINUE keeps it firing.
gboolean keepTicking(gpointer) { return G_SOURCE_CONTINUE; }
} // namespace

int codeForFailure(int gioErrorCode, const juce::String& message)
{
    switch (gioErrorCode)
    {
    case G_IO_ERROR_ALREADY_MOUNTED:
        // The share is usable, which is all the caller wants, so this error ends as success.
        return noError;
    case G_IO_ERROR_PERMISSION_DENIED:
    case G_IO_ERROR_FAILED_HANDLED:
        return logonFailure;
    case G_IO_ERROR_NOT_FOUND:
        return badNetName;
    case G_IO_ERROR_HOST_NOT_FOUND:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_TIMED_OUT:
        return unreachable;
    case G_IO_ERROR_NOT_SUPPORTED:
        return noNetwork;
    case G_IO_ERROR_CANCELLED:
        return cancelled;
    default:
        break;
    }
    // The searched words are in lower case, so the message must be too. Logon words are tried
    // first: a generic failure reading "Mount failed: Invalid argument" gives logonFailure, and a
    // text that also says "not found" still does.
    const auto text = message.toLowerCase();
    const auto mentions = [&text](std::initializer_list<const char*> words)
    {
        for (const auto* word : words)
            if (text.contains(word))
                return true;
        return false;
    };
    // A share that refuses the guest account comes back from the SMB client as an invalid argument.
    if (mentions({"permission denied", "access denied", "logon failure", "password", "invalid argument"}))
        return logonFailure;
    if (mentions({"no such file", "not found", "bad network name"}))
        return badNetName;
    // Refused, timed out, unreachable, unresolvable, and whatever else keeps the share away.
    return unreachable;
}

int mount(const juce::String& smbUri, Login login, const juce::String& user, const juce::String& password,
          const std::function<bool()>& shouldStop, int timeoutMs)
{
    auto attempt = std::make_shared<Attempt>();
    attempt->login = login;
    attempt->password = password.toStdString();
    attempt->user = user.toStdString();
    // "STUDIO\anna" has its backslash at 6 and splits into domain "STUDIO" and user "anna". With a
    // leading backslash, or none, the text stays whole as the user name.
    if (const int slash = user.indexOfChar('\\'); slash > 0)
    {
        attempt->domain = user.substring(0, slash).toStdString();
        attempt->user = user.substring(slash + 1).toStdString();
    }

    GMainContext* context = g_main_context_new();
    // GIO delivers an asynchronous result to the context that was the thread's default when the
    // operation began, so this must come before the mount starts. Otherwise the callback would go
    // to a context the loop below does not run.
    g_main_context_push_thread_default(context);
    // Without this timer the blocking iteration could sleep until gvfs answers, and neither
    // shouldStop nor the time-out would be looked at meanwhile.
    GSource* tick = g_timeout_source_new(20);
    g_source_set_callback(tick, keepTicking, nullptr, nullptr);
    g_source_attach(tick, context);

    GCancellable* cancellable = g_cancellable_new();
    GFile* file = g_file_new_for_uri(smbUri.toRawUTF8());
    GMountOperation* operation = g_mount_operation_new();
    // Both handlers get the bare pointer, so they must be disconnected before mount gives up its
    // reference.
    g_signal_connect(operation, "ask-password", G_CALLBACK(askPassword), attempt.get());
    g_signal_connect(operation, "ask-question", G_CALLBACK(askQuestion), attempt.get());
    g_file_mount_enclosing_volume(file, G_MOUNT_MOUNT_NONE, operation, cancellable, mounted,
                                  new std::shared_ptr<Attempt>(attempt));

    const auto start = juce::Time::getMillisecondCounter();
    juce::uint32 cancelledAt = 0;
    int result = noError;
    while (!attempt->done)
    {
        g_main_context_iteration(context, TRUE); // at most one tick long
        const auto now = juce::Time::getMillisecondCounter();
        // Zero means not cancelled yet. After a cancellation the loop runs on for up to a second,
        // so that mounted can still arrive and release its reference.
        if (cancelledAt == 0)
        {
            const bool stop = shouldStop != nullptr && shouldStop();
            // The unsigned difference stays right when the millisecond counter wraps: from
            // 4294967290 to 10 it gives 16.
            if (stop || now - start >= static_cast<juce::uint32>(timeoutMs))
            {
                result = stop ? cancelled : unreachable;
                cancelledAt = now;
                g_cancellable_cancel(cancellable);
            }
        }
        else if (now - cancelledAt >= 1000)
            break; // the attempt's state stays with its callback, which is never run now
    }
    // Once cancelled, the reason chosen in the loop stands, even if the mount completes during the
    // extra second.
    if (cancelledAt == 0)
        result = attempt->code;

    // Matches by data pointer, so one call removes both handlers. It comes before the unref
    // because the operation may live on if something else still holds a reference.
    g_signal_handlers_disconnect_by_data(operation, attempt.get());
    g_object_unref(operation);
    g_object_unref(file);
    g_object_unref(cancellable);
    // Destroying detaches the timer from the context; the unref then gives back the creation
    // reference.
    g_source_destroy(tick);
    g_source_unref(tick);
    // Pushes and pops must pair up on the same thread, or later GIO calls here would keep using
    // this context.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return result;
}

juce::String localPathOf(const juce::String& smbUri)
{
    GFile* file = g_file_new_for_uri(smbUri.toRawUTF8());
    char* path = g_file_get_path(file);
    g_object_unref(file);
    if (path == nullptr)
        return {};
    // The path is allocated by GIO for the caller, so it is decoded first and freed afterwards.
    auto result = decodeNameUpToNul(path);
    g_free(path);
    return result;
}
} // namespace lumentide::platform::smb

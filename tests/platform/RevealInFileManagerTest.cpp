/*
 * Checks that revealing a file asks a D-Bus file manager first, falls back to xdg-open, and passes
 * hostile-looking names through no shell. Each test replaces the environment with scoped
 * variables, then calls revealInFileManager and compares the returned route. The main test starts
 * its own dbus-daemon, puts a recording file manager on it, and later takes that off the bus so
 * the same call must use the fake xdg-open. Order matters: the bus must accept connections before
 * its address is exported, and the fake must own its name before the call.
 */
#include "platform/shell/RevealInFileManager.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/TempFolder.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace lumentide;

namespace
{
// Sets an environment variable for the scope.
struct ScopedEnv
{
    // An empty value removes the variable, so passing {} makes it unset for the scope. The
    // previous state is saved first, and nested scopes undo themselves in reverse order.
    ScopedEnv(const char* variable, const juce::String& value) : name(variable)
    {
        // The old value is copied into a std::string because the pointer from getenv may stop
        // being valid once the variable is changed.
        if (const char* old = std::getenv(name))
            saved = old, hadValue = true;
        if (value.isEmpty())
            ::unsetenv(name);
        else
            ::setenv(name, value.toRawUTF8(), 1);
    }
    ~ScopedEnv()
    {
        // hadValue tells a variable that was set to nothing from one that did not exist; saved is
        // empty in both cases.
        if (hadValue)
            ::setenv(name, saved.c_str(), 1);
        else
            ::unsetenv(name);
    }
    // The pointer is kept, not the text, so the name must outlive the scope; callers pass string
    // literals.
    const char* name;
    std::string saved;
    bool hadValue = false;
};

// A private session bus for the test.
struct PrivateBus
{
    // Returns once the daemon accepts connections or the wait runs out, so the caller still has to
    // check the result.
    explicit PrivateBus(const juce::File& folder) : socket(folder.getChildFile("bus"))
    {
        folder.createDirectory();
        address = "unix:path=" + socket.getFullPathName();
        // No service directories: nothing installed on the machine is ever activated by the test.
        const auto config = folder.getChildFile("bus.conf");
        // The policy lets a client own whatever name it asks for, which FakeFileManager needs to
        // claim the file manager's name. EXTERNAL authenticates by the user id the kernel reports
        // for the socket's peer.
        config.replaceWithText("<busconfig><type>session</type><listen>" + address
                                   + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                     "<allow own=\"*\"/></policy></busconfig>",
                               false, false, "\n");
        // With --nofork the daemon stays the very process that was started, so the kill in the
        // destructor reaches it. Stream flags of 0 capture no output, so there is no pipe to
        // drain.
        started = daemon.start(
            juce::StringArray{"dbus-daemon", "--config-file=" + config.getFullPathName(), "--nofork", "--nopidfile"},
            0);
        // The socket's file comes before the daemon listens on it: the bus is up once it accepts.
        if (started)
            lumentide::test::waitUntil([&] { return accepts(); });
    }
    // Tries one real connection and drops it at once; a refused connection is an ordinary false,
    // which lets waitUntil poll with it.
    bool accepts() const
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        const auto path = socket.getFullPathName().toStdString();
        // The path must leave room for its terminating zero: with the 108 bytes Linux gives
        // sun_path, 107 characters fit and 108 are refused.
        if (fd < 0 || path.size() >= sizeof(where.sun_path))
        {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        // No terminator is copied, since the zeroed struct already supplies it.
        std::copy(path.begin(), path.end(), where.sun_path);
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) == 0;
        ::close(fd);
        return connected;
    }
    ~PrivateBus() { daemon.kill(); }
    juce::File socket;
    juce::String address;
    juce::ChildProcess daemon;
    // Says that the process was launched, not that the bus is usable; the test asks accepts() as
    // well.
    bool started = false;
};

// Owns org.freedesktop.FileManager1 on the bus and records the URIs ShowItems receives.
class FakeFileManager
{
public:
    // The context and loop are made before the thread that uses them. The wait ends when the bus
    // has granted the name or when it times out, which is why the test asserts ready afterwards.
    explicit FakeFileManager(const juce::String& address) : busAddress(address.toStdString())
    {
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        thread = std::thread([this] { run(); });
        lumentide::test::waitUntil([&] { return ready.load(); });
    }

    ~FakeFileManager()
    {
        // The quit is posted as work for the loop's own context. If the thread has not reached
        // g_main_loop_run yet, the request stays queued until it does, whereas a direct quit made
        // that early would be lost. Without a connection the thread ends by itself and the join
        // returns.
        g_main_context_invoke(
            context,
            [](gpointer data) -> gboolean
            {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop);
        // The thread uses both the loop and the context, so neither may be released before it has
        // ended.
        thread.join();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Returns a copy taken under the lock, because the D-Bus handler appends on the other thread.
    std::vector<std::string> received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return uris;
    }

    std::atomic<bool> ready{false};

private:
    void run()
    {
        // GDBus delivers method calls and name events to the context that is the thread's default
        // at registration, so this has to come before both registrations below.
        g_main_context_push_thread_default(context);
        // A connection of its own, not GLib's shared session bus, ties the fake to the given
        // address and lets it be closed without affecting other users.
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            busAddress.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                              | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (connection != nullptr)
        {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
                "</method></interface></node>",
                nullptr);
            static const GDBusInterfaceVTable vtable = {[](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                           const gchar*, GVariant* parameters,
                                                           GDBusMethodInvocation* invocation, gpointer self)
                                                        {
                                                            auto* fake = static_cast<FakeFileManager*>(self);
                                                            GVariant* items = g_variant_get_child_value(parameters, 0);
                                                            gsize count = 0;
                                                            // This array is allocated but its strings still
                                                            // belong to items. They are therefore copied into
                                                            // uris before items is released, and g_free frees
                                                            // the array alone.
                                                            const gchar** strings = g_variant_get_strv(items, &count);
                                                            {
                                                                std::lock_guard<std::mutex> lock(fake->mutex);
                                                                for (gsize i = 0; i < count; ++i)
                                                                    fake->uris.emplace_back(strings[i]);
                                                            }
                                                            g_free(strings);
                                                            g_variant_unref(items);
                                                            // The reply goes out after the URIs are stored, so a
                                                            // caller that has its answer can already find them
                                                            // through received(). ShowItems has no output
                                                            // arguments, hence the null value.
                                                            g_dbus_method_invocation_return_value(invocation, nullptr);
                                                        },
                                                        nullptr,
                                                        nullptr,
                                                        {}};
            // The object is registered before the name is requested, so whoever finds the name on
            // the bus also finds the method behind it.
            g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            g_bus_own_name_on_connection(
                connection, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, gpointer self)
                { static_cast<FakeFileManager*>(self)->ready = true; },
                nullptr, this, nullptr);
            // Blocks until the destructor's quit; the name-acquired callback that sets ready is
            // also dispatched from here.
            g_main_loop_run(loop);
            // Closing the connection gives up the name, which leaves the bus running without a
            // file manager for the next part of the test.
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
            g_dbus_node_info_unref(node);
        }
        g_main_context_pop_thread_default(context);
    }

    std::string busAddress;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::vector<std::string> uris;
};

// An xdg-open on PATH that writes its argument count and arguments, one a line, to a file.
struct FakeFolderOpener
{
    // The fake's directory is put in front of the existing PATH, so it is found before an
    // installed xdg-open while the script can still find mv.
    explicit FakeFolderOpener(const juce::File& folder)
        : bin(folder.getChildFile("bin")),
          record(folder.getChildFile("xdg-open-args.txt")),
          path("PATH", bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin")),
          recordVariable("XDG_OPEN_RECORD", record.getFullPathName())
    {
        bin.createDirectory();
        const auto script = bin.getChildFile("xdg-open");
        // The record is written under another name and then renamed, so a reader polling for it
        // sees the whole text or no file. The count comes first: a path with spaces passed whole
        // gives 1, while one split into words gives a larger number.
        script.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$XDG_OPEN_RECORD.part\"\n"
                               "mv \"$XDG_OPEN_RECORD.part\" \"$XDG_OPEN_RECORD\"\n",
                               false, false, "\n");
        script.setExecutePermission(true);
    }

    // xdg-open may still be running when the reveal call returns, so this polls for its record. If
    // the wait runs out, the text is empty and the comparison fails.
    juce::String waitForArguments() const
    {
        lumentide::test::waitUntil([&] { return record.existsAsFile(); });
        return record.loadFileAsString();
    }

    // The files are declared before the variables because members are built in this order and both
    // variables take their values from them.
    juce::File bin, record;
    ScopedEnv path, recordVariable;
};
} // namespace

TEST(RevealInFileManager, AsksTheFileManagerThenFallsBackToTheFolderOpenerWithoutAShell)
{
    test::TempFolder temp;
    // The name holds two command substitutions and both kinds of quotes. A shell that expanded it
    // would create pwned or pwned2, which the checks at the end look for.
    const auto folder = temp.file("Music/$(touch pwned) `touch pwned2` \"q'");
    const auto track = folder.getChildFile("01 a#b.flac");
    ASSERT_TRUE(folder.createDirectory().wasOk());
    ASSERT_TRUE(track.create().wasOk());
    const auto cwdPwned = juce::File::getCurrentWorkingDirectory().getChildFile("pwned");
    // A file left by an earlier run would make the last checks fail.
    cwdPwned.deleteFile();

    PrivateBus bus(temp.file("run"));
    ASSERT_TRUE(bus.started && bus.accepts()) << "dbus-daemon did not start";
    ScopedEnv busVariable("DBUS_SESSION_BUS_ADDRESS", bus.address);
    FakeFolderOpener opener(temp.folder());
    {
        FakeFileManager fileManager(bus.address);
        ASSERT_TRUE(fileManager.ready.load());
        EXPECT_EQ(platform::revealInFileManager(track.getFullPathName()), platform::RevealRoute::fileManager);
        const auto uris = fileManager.received();
        ASSERT_EQ(uris.size(), 1u);
        gchar* back = g_filename_from_uri(uris[0].c_str(), nullptr, nullptr);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(juce::String::fromUTF8(back), track.getFullPathName());
        g_free(back);
        EXPECT_TRUE(juce::String(uris[0]).startsWith("file:///"));
        // The backquote becomes %60, the space %20, the double quote %22 and the hash %23, while
        // the single quote stays. An unescaped hash would start a URI fragment and cut the file
        // name short.
        EXPECT_TRUE(juce::String(uris[0]).contains("%60touch%20pwned2%60%20%22q'/01%20a%23b.flac")) << uris[0];
    }
    EXPECT_FALSE(opener.record.exists()) << "the file manager answered; no folder opener";

    // No file manager on the bus: xdg-open gets the folder as its one argument.
    EXPECT_EQ(platform::revealInFileManager(track.getFullPathName()), platform::RevealRoute::folderOpener);
    EXPECT_EQ(opener.waitForArguments(), "1\n" + folder.getFullPathName() + "\n");

    // No bus at all.
    opener.record.deleteFile();
    {
        ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", {});
        // Without an address, D-Bus clients may look for a socket named bus in the runtime
        // directory, so that is pointed at a place without one.
        ScopedEnv noRuntime("XDG_RUNTIME_DIR", temp.file("empty-runtime").getFullPathName());
        EXPECT_EQ(platform::revealInFileManager(track.getFullPathName()), platform::RevealRoute::folderOpener);
        EXPECT_EQ(opener.waitForArguments(), "1\n" + folder.getFullPathName() + "\n");
    }

    // Gives a command started in the background time to leave its file before the absence checks.
    juce::Thread::sleep(100);
    EXPECT_FALSE(cwdPwned.exists());
    EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("pwned2").exists());
    EXPECT_FALSE(folder.getChildFile("pwned").exists());
    EXPECT_EQ(temp.folder().findChildFiles(juce::File::findFiles, true, "pwned*").size(), 0);
}

TEST(RevealInFileManager, NothingToRevealWhenNoOpenerExists)
{
    test::TempFolder temp;
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", {});
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", temp.folder().getFullPathName());
    // PATH names one place without an xdg-open, so with the bus gone too neither route is left.
    ScopedEnv path("PATH", temp.file("nothing-here").getFullPathName());
    EXPECT_EQ(platform::revealInFileManager(temp.file("a.flac").getFullPathName()), platform::RevealRoute::none);
    EXPECT_EQ(platform::revealInFileManager({}), platform::RevealRoute::none);
}

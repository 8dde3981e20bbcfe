/*
 * Runs a Samba server, session bus and keyring for tests by passing a verb and a root folder to a
 * bash script. One instance is shared by the whole process: the first get() checks the tools and
 * starts the services, and later calls bring them back to a known state. The running flags decide
 * whether a verb is sent at all, and a failed start leaves its reason for why() to report.
 */
#include "tests/library/nas/NasServices.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace lumentide::test
{
namespace
{
// Shared by get() and start(), which write it, and why(), which reads it; it is empty until get()
// has run.
juce::String& missing()
{
    static juce::String text;
    return text;
}

juce::String whatIsMissing()
{
    for (const auto* tool : {"/usr/sbin/smbd", "/usr/bin/smbpasswd", "/usr/libexec/gvfsd", "/usr/libexec/gvfsd-smb",
                             "/usr/libexec/gvfsd-fuse", "/usr/bin/gnome-keyring-daemon", "/usr/bin/dbus-daemon",
                             "/usr/bin/gio", "/dev/fuse"})
        if (!juce::File(tool).exists())
            return juce::String(tool) + " is missing (install samba, gvfs-backends, gvfs-fuse, gnome-keyring)";
    // Existence is not enough: the device must also be open to this user for reading and writing.
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "/dev/fuse cannot be opened by this user";
    return {};
}

// Port 0 lets the system pick a free port. The socket is closed so that the server can bind it; a
// result of 0 means failure, and start() treats it so.
int freeLoopbackPort()
{
    juce::StreamingSocket socket;
    if (!socket.createListener(0, "127.0.0.1"))
        return 0;
    const int port = socket.getBoundPort();
    socket.close();
    return port;
}
} // namespace

juce::String NasServices::why() { return missing(); }

// Checks afresh without starting anything or changing the stored reason.
bool NasServices::missingHere() { return whatIsMissing().isNotEmpty(); }

juce::String NasServices::user()
{
    juce::ChildProcess id;
    return id.start(juce::StringArray{"id", "-un"}) ? id.readAllProcessOutput().trim() : juce::String();
}

NasServices* NasServices::get(bool withKeyring)
{
    // Runs once per process. A failure is kept as well, so later calls return null without trying
    // again.
    static std::unique_ptr<NasServices> services = []
    {
        missing() = whatIsMissing();
        if (missing().isNotEmpty())
            return std::unique_ptr<NasServices>();
        std::unique_ptr<NasServices> started(new NasServices());
        if (!started->start())
            return std::unique_ptr<NasServices>();
        return started;
    }();
    if (services == nullptr)
        return nullptr;
    services->resumeSamba(); // a test that ended with Samba paused leaves nothing hanging
    services->unmountShares();
    services->startSamba();
    if (withKeyring)
        services->startKeyring();
    else
        services->stopKeyring();
    return services.get();
}

bool NasServices::run(const juce::StringArray& arguments, juce::String* output) const
{
    juce::StringArray argv{"bash", NAS_SERVICES_SCRIPT};
    argv.addArray(arguments);
    juce::ChildProcess process;
    if (!process.start(argv, juce::ChildProcess::wantStdOut))
        return false;
    // Read to the end before waiting, since a child blocked on a full pipe would never finish.
    const auto text = process.readAllProcessOutput();
    if (output != nullptr)
        *output = text;
    process.waitForProcessToFinish(30000);
    return process.getExitCode() == 0;
}

bool NasServices::start()
{
    // mkdtemp names and makes the folder in one step: test processes start their services side by side.
    auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                       .getChildFile("lumentide-nas-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    // Replaces the X characters in place, so pattern holds the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
    {
        missing() = "no folder for the Samba server could be made";
        return false;
    }
    root = juce::File(pattern);
    smbPort = freeLoopbackPort();
    juce::String variables;
    if (smbPort == 0 || !run({"start", root.getFullPathName(), juce::String(smbPort), password()}, &variables))
    {
        missing() = "the Samba server or the session bus did not start (see " + root.getFullPathName() + ")";
        return false;
    }
    sambaRunning = true;
    // Splits at the first '=', so A=b=c sets A to b=c. Processes started later inherit these
    // variables.
    for (const auto& line : juce::StringArray::fromLines(variables))
        if (line.containsChar('='))
            ::setenv(line.upToFirstOccurrenceOf("=", false, false).toRawUTF8(),
                     line.fromFirstOccurrenceOf("=", false, false).toRawUTF8(), 1);
    return true;
}

NasServices::~NasServices()
{
    run({"stop", root.getFullPathName()}); // removes the folder too
}

juce::String NasServices::share(const juce::String& name) const
{
    return "\\\\127.0.0.1:" + juce::String(smbPort) + "\\" + name;
}

juce::File NasServices::sharedFolder(const juce::String& name) const
{
    return root.getChildFile("shares").getChildFile(name);
}

void NasServices::stopSamba()
{
    if (sambaRunning)
        run({"stop-smb", root.getFullPathName()});
    sambaRunning = false;
}

// The flag takes the script's result, so a failed start is tried again on the next call.
void NasServices::startSamba()
{
    if (!sambaRunning)
        sambaRunning = run({"start-smb", root.getFullPathName()});
}

// Leaves sambaRunning true, which resumeSamba() needs in order to send its verb.
bool NasServices::pauseSamba() { return sambaRunning && run({"pause-smb", root.getFullPathName()}); }

void NasServices::resumeSamba()
{
    if (sambaRunning)
        run({"resume-smb", root.getFullPathName()});
}

void NasServices::stopKeyring()
{
    if (keyringRunning)
        run({"stop-keyring", root.getFullPathName()});
    keyringRunning = false;
}

void NasServices::startKeyring()
{
    if (!keyringRunning)
        keyringRunning = run({"start-keyring", root.getFullPathName()});
}

void NasServices::unmountShares() { run({"unmount", root.getFullPathName()}); }
} // namespace lumentide::test

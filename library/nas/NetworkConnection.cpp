#include "library/nas/NetworkConnection.h"

#include "library/nas/NetworkPaths.h"
#include "platform/nas/SecretStore.h"
#include "platform/nas/ShareMount.h"

namespace lumentide::ui
{
namespace
{
// How long a mounted share's folder may take to appear.
constexpr int folderRetries = 20, folderRetryPauseMs = 100;

// A look at a share's folder waits on the share: it counts on the thread's ask, if any.
bool isLocalFolder(const juce::String& path)
{
    const platform::ShareCall call;
    return juce::File::isAbsolutePath(path) && juce::File(path).isDirectory();
}

// A local path as typed: normalising would turn its '/' into '\'.
juce::String localPathText(const juce::String& path)
{
    auto text = path.trim();
    if (text.startsWithChar('"') || text.startsWithChar('\''))
        text = text.unquoted();
    return text;
}

// The folder through which a share path is read here, or empty when its share is not mounted.
juce::String mountedFolderOf(const juce::String& sharePath)
{
    const auto folder = platform::smb::localPathOf(smbAddressOf(sharePath));
    return isLocalFolder(folder) ? folder : juce::String();
}
} // namespace

bool readStoredCredential(const juce::String& shareRoot, juce::String& user, juce::String& password)
{
    return platform::secrets::read(credentialTargetFor(shareRoot), user, password);
}

void deleteStoredCredential(const juce::String& shareRoot)
{
    platform::secrets::remove(credentialTargetFor(shareRoot));
}

void forgetStoredCredential(const juce::String& sharePath)
{
    juce::Thread::launch([root = shareRootOf(sharePath)] { deleteStoredCredential(root); });
}

juce::String smbAddressOf(const juce::String& uncPath)
{
    const auto path = normaliseNetworkPath(uncPath);
    if (!path.startsWith("\\\\"))
        return {};
    juce::StringArray parts;
    for (const auto& part : juce::StringArray::fromTokens(path.substring(2), "\\", {}))
        parts.add(juce::URL::addEscapeChars(part, false).replace("%3a", ":", true));
    return "smb://" + parts.joinIntoString("/");
}

int addNetworkConnection(const juce::String& path, bool anonymous, const juce::String& user,
                         const juce::String& password, const StopRequest& stop)
{
    const auto root = shareRootOf(path);
    if (!root.startsWith("\\\\"))
        return isLocalFolder(localPathText(path)) ? 0 : 53;
    const auto address = smbAddressOf(root);
    // A mount has a bound of its own, and counts as no silence of the share's.
    const platform::ShareQuiet mounting;
    using platform::smb::Login;
    if (!anonymous)
        return platform::smb::mount(address, Login::user, user, password, stop, shareMountTimeoutMs.load());
    int code = platform::smb::mount(address, Login::anonymous, {}, {}, stop, shareMountTimeoutMs.load());
    if (code == 5 || code == 86 || code == platform::smb::logonFailure)
        code = platform::smb::mount(address, Login::guest, "Guest", {}, stop, shareMountTimeoutMs.load());
    return code;
}

NetworkConnectResult connectNetworkShare(const juce::String& sharePathText, bool anonymous, const juce::String& user,
                                         const juce::String& password, bool rememberCredentials,
                                         const StopRequest& stop)
{
    NetworkConnectResult result;
    result.sharePath = normaliseNetworkPath(sharePathText);
    const bool share = result.sharePath.startsWith("\\\\");
    const auto shareRoot = shareRootOf(result.sharePath);

    // A share already mounted (by an earlier run or the desktop) is not connected again.
    const auto reachedAt = [&] { return share ? mountedFolderOf(result.sharePath) : localPathText(sharePathText); };
    result.root = reachedAt();
    int code = 0;
    if (!isLocalFolder(result.root))
    {
        code = addNetworkConnection(share ? result.sharePath : result.root, anonymous, user, password, stop);
        result.root = reachedAt();
        // The FUSE folder of a fresh mount may still answer "no such folder" from the lookup just
        // made before mounting: look again for a moment.
        for (int i = 0; share && code == 0 && !isLocalFolder(result.root) && i < folderRetries; ++i)
        {
            if (stop != nullptr && stop())
                break;
            juce::Thread::sleep(folderRetryPauseMs);
            result.root = reachedAt();
        }
    }
    result.ok = isLocalFolder(result.root);

    if (result.ok)
    {
        if (rememberCredentials)
        {
            const auto target = credentialTargetFor(shareRoot);
            if (anonymous)
                platform::secrets::remove(target);
            else
                platform::secrets::store(target, "Lumentide NAS " + shareRoot, user, password);
        }
        return result;
    }
    result.message = networkErrorMessage(code);
    return result;
}

juce::String networkErrorMessage(int code)
{
    switch (code)
    {
    case 5:
    case 86:
    case 1326:
        return "Authentication failed. Check username/password or use Anonymous / Guest for an open share.";
    case 0:
    case 53:
    case 67:
        return "The NAS/share path was not found.";
    case 1219:
        return "Windows already has a connection to this NAS using different credentials. Disconnect that session "
               "or use the same account.";
    case 1222:
    case 1231:
        return "The network or NAS is currently unreachable.";
    default:
        return "Windows SMB error " + juce::String(code) + ".";
    }
}
} // namespace lumentide::ui

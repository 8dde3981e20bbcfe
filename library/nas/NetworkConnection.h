#pragma once

#include "platform/nas/ShareAsk.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

// Connecting a saved share and its stored credential. Nothing here touches a browser: these run on
// the NAS threads (and may block there for seconds), or anywhere else.
namespace lumentide::ui
{
// The outcome of one connection attempt: the share path normalised, the folder through which the
// share is read here (its mounted folder; the path itself for a local folder) and the user's
// message when it failed.
struct NetworkConnectResult
{
    bool ok = false;
    juce::String sharePath;
    juce::String root;
    juce::String message;
};

// A connect may be asked to stop; it then returns early with a failure nobody reads.
using StopRequest = std::function<bool()>;

// Reads the credential stored for the share root; leaves user and password as passed when none is.
bool readStoredCredential(const juce::String& shareRoot, juce::String& user, juce::String& password);
void deleteStoredCredential(const juce::String& shareRoot);
// Deletes the credential of a share path's root on a short thread of its own, so the caller never
// waits on the keyring.
void forgetStoredCredential(const juce::String& sharePath);

// The smb:// address of a UNC share path (a port in the server part is kept).
juce::String smbAddressOf(const juce::String& uncPath);

// Connects the share of the path: a Windows network code, 0 on success. The anonymous attempt is
// retried once as "Guest" when refused. A path that is no share is only looked up as a folder.
int addNetworkConnection(const juce::String& path, bool anonymous, const juce::String& user,
                         const juce::String& password, const StopRequest& stop = {});

// One complete attempt: connects unless the share is already reached, then stores (or, for an
// anonymous success, deletes) the credential when asked to remember it.
NetworkConnectResult connectNetworkShare(const juce::String& sharePath, bool anonymous, const juce::String& user,
                                         const juce::String& password, bool rememberCredentials,
                                         const StopRequest& stop = {});

// How long one mount of a share may take before it counts as unreachable (tests lengthen it).
inline std::atomic<int> shareMountTimeoutMs{20000};
// How long a task that reads a share may go unanswered before the share counts as offline: the
// player's one bound for a share's answer.
using platform::shareAnswerLimitMs;

// What the user reads for a failure code (0 reads as "not found").
juce::String networkErrorMessage(int code);
} // namespace lumentide::ui

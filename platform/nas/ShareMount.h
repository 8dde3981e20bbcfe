#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// SMB shares reached through GIO/gvfs: a share is mounted once (never unmounted by us) and read
// through gvfs's FUSE bridge as an ordinary folder. Passwords given here are never saved by gvfs.
// Results are the Windows network codes the library reports on, mapped from what gvfs says.
namespace lumentide::platform::smb
{
constexpr int noError = 0;
constexpr int badNetName = 67;     // the share (or path) does not exist
constexpr int noNetwork = 1222;    // no gvfs, no SMB backend or no FUSE bridge here
constexpr int cancelled = 1223;    // the caller asked to stop
constexpr int unreachable = 1231;  // host unknown, unreachable, refusing or silent
constexpr int logonFailure = 1326; // credentials refused

enum class Login
{
    anonymous, // no user at all
    guest,     // the user "guest" with an empty password
    user       // the given user ("DOMAIN\user" names the domain too) and password
};

// Mounts the share of an smb:// address. Waits at most timeoutMs and returns early with
// `cancelled` once shouldStop answers true (asked every 20 ms); either way the attempt is
// cancelled, never left running unseen. A share that is already mounted counts as success.
int mount(const juce::String& smbUri, Login login, const juce::String& user, const juce::String& password,
          const std::function<bool()>& shouldStop, int timeoutMs);

// The local (FUSE) path of a location on a mounted share; empty when it is not mounted or has none.
juce::String localPathOf(const juce::String& smbUri);

// The code for a gvfs failure: by error code first, then by the system's error text that gvfs
// passes on inside a generic failure.
int codeForFailure(int gioErrorCode, const juce::String& message);
} // namespace lumentide::platform::smb

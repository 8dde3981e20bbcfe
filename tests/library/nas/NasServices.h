#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace lumentide::test
{
// The NAS tests' services, started once per test program and stopped when it ends: a Samba server
// on loopback (share "open" for guests, share "private" for this account with password()), a
// private session bus with gvfs and its FUSE bridge and, while wanted, an unlocked keyring. All
// of it lives in one temporary folder, removed at the end. The program's session bus variables
// point at it from the first call on.
class NasServices
{
public:
    // The running services (started on the first call), or null when this machine lacks Samba,
    // gvfs or FUSE; why() then says what is missing. Between tests both shares are unmounted and
    // Samba and the keyring are brought to the state asked for.
    static NasServices* get(bool withKeyring = true);
    static juce::String why();
    // Whether what the services need is missing here (else they failed to start).
    static bool missingHere();

    ~NasServices();

    int port() const { return smbPort; }
    static juce::String password() { return "Lumen-Tide-42"; }
    static juce::String user();
    // \\127.0.0.1:<port>\<share>
    juce::String share(const juce::String& name) const;
    // The shared folder on the server side (its albums go here).
    juce::File sharedFolder(const juce::String& name) const;
    const juce::File& folder() const { return root; }

    void stopSamba();
    void startSamba();
    // Samba stops answering without closing anything, as a NAS that hangs; resume lets it go on.
    bool pauseSamba();
    void resumeSamba();
    void stopKeyring();
    void startKeyring();
    void unmountShares();

private:
    NasServices() = default;
    bool run(const juce::StringArray& arguments, juce::String* output = nullptr) const;
    bool start();

    juce::File root;
    int smbPort = 0;
    bool sambaRunning = false, keyringRunning = false;
};
} // namespace lumentide::test

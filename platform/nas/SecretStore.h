#pragma once

#include <juce_core/juce_core.h>

// Passwords kept by the desktop's Secret Service (gnome-keyring, KWallet, KeePassXC) through
// libsecret: one item per target, the user name as an attribute, the password as the secret.
// Without a Secret Service every call fails quietly; a password is never written anywhere else.
// The calls block on the session bus (an unlock prompt may be shown): keep them off the message
// thread.
namespace lumentide::platform::secrets
{
// Reads the item of the target. On success sets user and password (an item without a secret leaves
// the password as passed) and returns true; otherwise leaves both alone and returns false.
bool read(const juce::String& target, juce::String& user, juce::String& password);

// Replaces every item of the target by one holding the user and password; the label names it in
// the desktop's password manager. Returns whether it was stored.
bool store(const juce::String& target, const juce::String& label, const juce::String& user,
           const juce::String& password);

// Deletes every item of the target.
void remove(const juce::String& target);
} // namespace lumentide::platform::secrets

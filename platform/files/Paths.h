#pragma once

#include <juce_core/juce_core.h>

#include <string>

// The one set of path rules of the player. Paths may come with either separator ("/" here,
// "\" in lists written elsewhere); the rules below treat both alike.
namespace lumentide::platform::paths
{
bool isSeparator(juce::juce_wchar c);

// Text after the last separator (the whole text when there is none).
juce::String fileName(const juce::String& path);
std::wstring fileName(const std::wstring& path);

// Extension of the file-name part: from its last dot, dot included; empty when it has none.
juce::String extension(const juce::String& path);
std::wstring extension(const std::wstring& path);

// The extension lower-cased character by character.
juce::String lowerExtension(const juce::String& path);
std::wstring lowerExtension(const std::wstring& path);

// File-name part without its extension.
juce::String fileStem(const juce::String& path);

// Everything before the last separator (empty when there is none).
juce::String parentPath(const juce::String& path);

// A path read over the network: a UNC-style path ("//server/share", "\\server\share") or one that
// lies on a mounted SMB share (a cifs/smb3 mount or a GIO smb-share mount).
bool isNetworkPath(const juce::String& path);

bool equalsIgnoreCase(const juce::String& a, const juce::String& b);

// A "/"-separated path made absolute with its "." and ".." steps followed (never above the root) and
// empty steps dropped, in one pass: the framework's own handling of such steps takes time that grows
// with the square of their number. "/" when nothing remains.
juce::String withDotStepsFollowed(const juce::String& path);

std::string toUtf8(const std::wstring& text);
std::wstring toWide(const juce::String& text);
} // namespace lumentide::platform::paths

#pragma once

#include "platform/text/StringHash.h"

#include <juce_core/juce_core.h>

#include <functional>

// How a library root becomes a list of album folders: an album is a folder that directly holds
// audio; disc sub-folders fold into their parent.
namespace lumentide::ui
{
// ".wav", ".flac", ".mp3", ".dsf", ".dff", matched in any letter case. Made on each call, as is every
// list a library worker reads: a worker left running at exit must find no list already destroyed.
juce::StringArray audioFileExtensions();

// True when the folder directly (not below) holds at least one audio file.
bool folderHoldsAudio(const juce::File& folder);

// The album folders of a walk in the order found, each path once: an exact test of the text, so two
// folders differing only in letter case are two albums. Each test is a hash lookup, whatever the size.
class AlbumFolderList
{
public:
    // A disc folder (platform::isDiscFolderName: "CD1", "Disc 2 - Live") stands for its parent. The
    // album folder is appended when the list does not already hold exactly that path and it exists.
    void add(const juce::File& folder);

    juce::StringArray& albums() { return list; }

private:
    juce::StringArray list;
    platform::StringSet listed;
};

// Whether an album list that an earlier player wrote misses an album of this one: a folder right in
// `album` holding one of its tracks (`tracks`, the album's files at any depth), named as that player
// took any name beginning with "disc", "disk" or "cd" for a disc (so "Discovery" was folded into its
// parent), no disc folder now, and not in `listed`. Such a list is scanned again.
bool missesAlbumOfEarlierDiscRule(const juce::String& album, const juce::Array<juce::File>& tracks,
                                  const platform::StringSet& listed);

// Natural order of the folder names (text after the last separator), ignoring case.
void sortAlbumFolders(juce::StringArray& albums);

// The whole walk below a root, the root included, into `albums`. `shouldExit` is asked before each
// folder; when it says so the walk ends and the result is false (`albums` is then left as it was).
bool scanAlbumFolders(const juce::File& root, const std::function<bool()>& shouldExit, juce::StringArray& albums);
} // namespace lumentide::ui

#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace lumentide::ui
{
// One saved listening moment of an album.
struct ReferenceMoment
{
    juce::String track; // full path of the track file
    double seconds = 0.0;
    juce::String roles; // role keywords joined with "+", empty when none
    juce::String note;
};

// The five listening roles as stored, in their fixed order ("DYNAMICS" on screen is TRANSIENTS).
inline constexpr std::array<const char*, 5> referenceRoleKeywords{"VOCALS", "BASS", "STAGE", "TRANSIENTS", "DECAY"};

// The most bytes each file of an album may hold. A note is typed by hand: a million characters is far
// past any the editor serves well. A roles file holds at most the five keywords, a line each. A moments
// file (and the compare queue, built from moments) holds a track path, a time, the roles and a short
// typed note per moment: 1,024 moments at 1 KB each.
inline constexpr juce::int64 maxAlbumNoteBytes = 1024 * 1024;
inline constexpr juce::int64 maxRolesFileBytes = 4096;
inline constexpr juce::int64 maxMomentsFileBytes = 1024 * 1024;

// The keywords of the set roles joined with "+".
juce::String joinRoles(const std::array<bool, 5>& roles);
// The roles file: one keyword per line, CRLF between lines; reading trims and upper-cases each line.
juce::String rolesFileText(const std::array<bool, 5>& roles);
std::array<bool, 5> parseRolesFileText(const juce::String& text);

// A moments document: `rootTag` with `attributes` (name, value pairs), one `itemTag` child per
// moment with track, seconds, roles and note in that order; the framework's default XML text format.
juce::String referenceMomentsXml(const juce::Array<ReferenceMoment>& moments,
                                 const juce::String& rootTag = "referenceMoments",
                                 const juce::String& itemTag = "moment", const juce::StringPairArray& attributes = {});
// Reads the moments of such a document; a foreign root gives none, entries without a track are skipped.
// `readCleanly`, when given, tells whether the text was such a document at all.
juce::Array<ReferenceMoment> parseReferenceMoments(const juce::String& xmlText,
                                                   const juce::String& rootTag = "referenceMoments",
                                                   const juce::String& itemTag = "moment", bool* readCleanly = nullptr);

// An album's moments file: read within its bound (`readCleanly` false when its bytes or its document
// were not clean), and written whole, or removed when there are none; false, with the reason, when it
// was not written.
juce::Array<ReferenceMoment> readMomentsFile(const juce::File& file, bool& readCleanly);
bool writeMomentsFile(const juce::File& file, const juce::Array<ReferenceMoment>& moments, juce::String& reason);

// The reference console's compare queue file ("referenceCompare", version 1), within the moments'
// bound. An empty queue removes the file (kept aside first when it did not read cleanly); a queue past
// the bound is not written (`full`); a write or removal the system refused is `failed`, with the
// reason.
juce::Array<ReferenceMoment> readCompareQueueFile(const juce::File& file);
enum class CompareQueueWrite
{
    written,
    full,
    failed
};
CompareQueueWrite writeCompareQueueFile(const juce::File& file, const juce::Array<ReferenceMoment>& items,
                                        juce::String& reason);

// MM:SS of a moment: whole seconds rounded half to even, negative as 0, minutes at least two digits.
juce::String formatMomentTime(double seconds);
} // namespace lumentide::ui

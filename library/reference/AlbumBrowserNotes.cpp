#include "library/browser/AlbumBrowser.h"

#include "library/reference/IndexTextFile.h"
#include "library/technical/TechnicalIndex.h"
#include "platform/files/KeepAside.h"
#include "platform/files/PathKey.h"
#include "playback/model/TransportModel.h"

namespace lumentide::ui
{
namespace
{
const juce::String captureHint = "Play a track from this album before capturing a moment.";

juce::File indexFileIn(const char* folder, const juce::String& album, const char* extension)
{
    const auto dir = libraryIndexFolder().getChildFile(folder);
    dir.createDirectory();
    return dir.getChildFile(platform::pathKey(album) + extension);
}

// The file's text, its read noted (one that did not read cleanly is kept aside at its next write).
juce::String readNotedIndexText(const juce::File& file, juce::int64 maxBytes)
{
    bool clean = true;
    auto text = readIndexText(file, maxBytes, clean);
    platform::noteFileRead(file, clean);
    return text;
}

// A change that could not be saved, or that would take the file past the bound its reader keeps, is
// told, with what the user asked (`what`).
bool writeOrDelete(const juce::File& file, const juce::String& text, juce::int64 maxBytes, const char* what)
{
    juce::String reason;
    if (writeIndexText(file, text, maxBytes, reason))
        return true;
    tellLibrarySaveFailure(what, fileFailure(file, reason));
    return false;
}
} // namespace

juce::File AlbumBrowser::albumNotesFile(const juce::String& album) { return indexFileIn("AlbumNotes", album, ".txt"); }

juce::File AlbumBrowser::albumDnaFile(const juce::String& album) { return indexFileIn("AlbumDNA", album, ".txt"); }

juce::File AlbumBrowser::referenceMomentsFile(const juce::String& album)
{
    return indexFileIn("ReferenceMoments", album, ".xml");
}

void AlbumBrowser::loadAlbumNote()
{
    noteDirty = false;
    noteLoading = true;
    stopTimer();
    notesEditor.setText(folderAvailable(currentAlbum)
                            ? readNotedIndexText(albumNotesFile(currentAlbum), maxAlbumNoteBytes)
                            : juce::String(),
                        false);
    noteLoading = false;
}

void AlbumBrowser::saveAlbumNote()
{
    // The note lives in the local index, so an album folder gone offline meanwhile does not lose it.
    if (!noteDirty || currentAlbum.isEmpty())
        return;
    noteDirty = false;
    stopTimer();
    // After a failed save the editor shows the note as the file holds it.
    if (!writeOrDelete(albumNotesFile(currentAlbum), notesEditor.getText().trim(), maxAlbumNoteBytes,
                       "Lumentide could not save the album's notes."))
        loadAlbumNote();
}

void AlbumBrowser::timerCallback() { saveAlbumNote(); }

void AlbumBrowser::loadDnaRoles()
{
    dnaRoles = {};
    if (folderAvailable(currentAlbum))
        dnaRoles = parseRolesFileText(readNotedIndexText(albumDnaFile(currentAlbum), maxRolesFileBytes));
    refreshDnaButtons();
}

void AlbumBrowser::saveDnaRoles()
{
    if (folderAvailable(currentAlbum)
        && !writeOrDelete(albumDnaFile(currentAlbum), rolesFileText(dnaRoles), maxRolesFileBytes,
                          "Lumentide could not save the album's roles."))
        loadDnaRoles();
}

void AlbumBrowser::refreshDnaButtons()
{
    for (size_t i = 0; i < roleButtons.size(); ++i)
    {
        roleButtons[i].setToggleState(dnaRoles[i], juce::dontSendNotification);
        roleButtons[i].setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xd1ee9e14));
    }
}

juce::String AlbumBrowser::referenceDnaLine() const
{
    if (!folderAvailable(currentAlbum))
        return {};
    juce::StringArray parts{"REFERENCE DNA", formatLabel(tracks), juce::String(tracks.size()) + " TRACKS"};
    if (isReferenceAlbum(currentAlbum))
        parts.add("REFERENCE SAVED");
    if (const auto sessions = transport.albumListeningStats(currentAlbum).sessions; sessions > 0)
        parts.add(juce::String(sessions) + " SESSIONS");
    parts.add(isNetworkPath(currentAlbum) ? "NETWORK" : "LOCAL");
    return parts.joinIntoString("  |  ");
}

void AlbumBrowser::loadMoments()
{
    moments.clear();
    selectedMoment = -1;
    removeMomentButton.setEnabled(false);
    if (folderAvailable(currentAlbum))
    {
        const auto file = referenceMomentsFile(currentAlbum);
        bool readCleanly = true;
        moments = readMomentsFile(file, readCleanly);
        platform::noteFileRead(file, readCleanly);
    }
    momentList.updateContent();
}

bool AlbumBrowser::saveMoments()
{
    juce::String reason;
    if (!folderAvailable(currentAlbum) || writeMomentsFile(referenceMomentsFile(currentAlbum), moments, reason))
        return true;
    tellLibrarySaveFailure("Lumentide could not save the album's moments.",
                           fileFailure(referenceMomentsFile(currentAlbum), reason));
    loadMoments();
    momentList.deselectAllRows(); // no row stands for a moment that is not selected
    return false;
}

void AlbumBrowser::captureMoment()
{
    if (!folderAvailable(currentAlbum))
        return;
    const auto playing = transport.currentTrackPath();
    // A track on a share is taken as there: it plays, and the share is not asked again here.
    if (playing.isEmpty() || !juce::File::isAbsolutePath(playing)
        || (!isNetworkPath(playing) && !juce::File(playing).existsAsFile())
        || !juce::File(playing).isAChildOf(juce::File(currentAlbum)))
    {
        // Shown in the note box, but never stored as a note.
        momentNoteEditor.setText(captureHint, false);
        momentHintShown = true;
        return;
    }
    ReferenceMoment moment;
    moment.track = playing;
    moment.seconds = std::max(0.0, transport.positionSeconds());
    moment.roles = joinRoles(dnaRoles);
    moment.note = momentHintShown ? juce::String() : momentNoteEditor.getText().trim();
    moments.add(moment);
    // Not saved, the moment is not listed; its note stays in the box.
    if (!saveMoments())
        return;
    momentList.updateContent();
    momentList.selectRow(moments.size() - 1);
    momentNoteEditor.setText({}, false);
    momentHintShown = false;
}

void AlbumBrowser::removeSelectedMoment()
{
    if (selectedMoment < 0 || selectedMoment >= moments.size())
        return;
    moments.remove(selectedMoment);
    selectedMoment = -1;
    if (!saveMoments())
        return;
    momentList.updateContent();
    momentList.deselectAllRows();
    removeMomentButton.setEnabled(false);
}

void AlbumBrowser::playFromMoment(int row)
{
    if (row < 0 || row >= moments.size() || !folderAvailable(currentAlbum))
        return;
    const auto& moment = moments.getReference(row);
    int trackRow = -1;
    for (int i = 0; i < tracks.size() && trackRow < 0; ++i)
        if (tracks.getReference(i).getFullPathName() == moment.track)
            trackRow = i;
    // While the share has not given the album's tracks, the folder's listing decides (and a share
    // that does not answer is told).
    if (trackRow < 0 && !albumTracksAwaited())
        return;
    // The folder's queue is listed in its own order (on a worker for a share), and the track plays
    // from the moment once it has loaded, wherever it lies.
    transport.playFolderFrom(currentAlbum, moment.track, moment.seconds, {});
    if (trackRow >= 0)
        trackList.selectRow(trackRow);
}
} // namespace lumentide::ui

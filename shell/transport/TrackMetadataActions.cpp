/*
 * Carries out what the heart and the overflow menu offer: switching the track's album folder in
 * the Reference Shelf list, and adding the track to an existing or a new playlist. The shelf list
 * is read, changed, written and read back within the click. Playlist work is instead handed to
 * PlaylistChanges as a job, whose returned outcome shows the result box. Menu callbacks, jobs and
 * outcomes hold the panel by weak reference and their other data by value, because the panel may
 * be gone or the track changed when they run.
 */
#include "shell/transport/TrackMetadata.h"

#include "library/lists/LibraryLists.h"
#include "library/lists/Playlists.h"
#include "platform/files/KeepAside.h"
#include "playback/model/TransportModel.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FolderListing.h"
#include "platform/files/Paths.h"
#include "platform/shell/RevealInFileManager.h"
#include "platform/text/EscapedLine.h"
#include "shell/transport/WaveformTransport.h"

namespace lumentide::ui
{
namespace
{
// 0 stays unused because JUCE reports it for a menu closed without a choice. The playlist numbers
// are open-ended, item 100 + i standing for playlists[i], so any new fixed item needs a number
// below 100.
enum MenuItem
{
    shelfItem = 1,
    showInExplorerItem = 2,
    copyPathItem = 3,
    trackInformationItem = 4,
    newPlaylistItem = 10,
    firstPlaylistItem = 100
};

// The shelf lists folders, not tracks, so all tracks lying directly in one folder share one heart.
juce::String albumFolderOf(const juce::String& trackPath)
{
    return juce::File(trackPath).getParentDirectory().getFullPathName();
}

juce::String quotedName(const juce::String& name) { return "'" + name + "'"; }
} // namespace

juce::File favouritesFile() { return libraryIndexFolder().getChildFile("favorites.txt"); }

juce::Array<juce::File> listPlaylistFiles()
{
    auto playlists = platform::listFilesWithExtensions(playlistsFolder(), {".m3u", ".m3u8"}, false);
    std::sort(playlists.begin(), playlists.end(),
              [](const juce::File& a, const juce::File& b)
              { return a.getFileName().compareIgnoreCase(b.getFileName()) < 0; });
    return playlists;
}

bool readFavouriteLines(const juce::File& file, std::vector<platform::RawLine>& lines, juce::String* failure)
{
    if (!platform::readRawLines(file, lines, maxAlbumListBytes, failure))
        return false;
    // These are the little-endian and big-endian UTF-16 byte order marks. Such text has to be
    // joined and decoded whole before it is split again, since a split by single bytes would cut
    // through its two-byte characters.
    if (!lines.empty() && (lines[0].bytes.rfind("\xff\xfe", 0) == 0 || lines[0].bytes.rfind("\xfe\xff", 0) == 0))
    {
        const auto text = platform::decodeFileText(platform::joinRawLines(lines)).toStdString();
        lines = platform::splitRawLines(text.data(), text.size());
        platform::noteFileRead(file, false);
    }
    // Read as lines of text, a file ending in a line end has a last, empty line.
    if (!lines.empty() && !lines.back().end.empty())
        lines.push_back({});
    return true;
}

int findFavouriteLine(const std::vector<platform::RawLine>& lines, const juce::String& folder)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (sameListEntry(platform::listLineEntry(platform::decodeRawLine(lines[i].bytes)), folder))
            return static_cast<int>(i);
    return -1;
}

bool TrackMetadata::isCurrentTrackFavourite() const
{
    std::vector<platform::RawLine> lines;
    // The order of the tests keeps the disk untouched when there is no track. A list that cannot
    // be read counts as not naming the album. Each call reads the file, so this is not for every
    // tick.
    return model.showsTrack() && readFavouriteLines(favouritesFile(), lines)
           && findFavouriteLine(lines, albumFolderOf(model.currentTrackPath())) >= 0;
}

void TrackMetadata::toggleFavourite()
{
    if (!model.showsTrack())
        return;
    const auto path = model.currentTrackPath();
    const auto file = favouritesFile();
    const auto folder = albumFolderOf(path);
    // A list that cannot be read is not written over.
    juce::String failure;
    std::vector<platform::RawLine> lines;
    bool saved = readFavouriteLines(file, lines, &failure);
    if (saved)
    {
        // The list as just read decides between adding and removing, not the heart on screen. Only
        // the first line naming the folder is removed, so an album listed twice keeps its heart
        // after one click.
        if (const int found = findFavouriteLine(lines, folder); found < 0)
            platform::appendRawLine(lines, platform::encodeRawLine(platform::escapedLine(folder), {}), "\r\n");
        else
            platform::removeRawLine(lines, static_cast<size_t>(found));
        // Uses the same bound as reading, because a longer list could not be read back. From here
        // on the flag covers both steps, and the failure text belongs to whichever of them failed.
        saved = platform::writeRawLinesWithin(file, lines, maxAlbumListBytes, &failure);
    }
    // Noting the path here spares followTrack() a second read of the list for the same track.
    lastPath = path;
    // What the file now says, so a write that failed is not shown as saved.
    isFavourite = isCurrentTrackFavourite();
    repaint(heartSquare());
    if (!saved)
        showMessage(juce::MessageBoxIconType::WarningIcon, "Reference Shelf error",
                    "Lumentide could not update the Reference Shelf.\n\n" + fileFailure(file, failure), true);
}

juce::PopupMenu TrackMetadata::buildOverflowMenu(const juce::Array<juce::File>& playlists) const
{
    juce::PopupMenu menu;
    // The wording follows the heart as last read, while toggleFavourite() goes by the list at the
    // time of the choice.
    menu.addItem(shelfItem, isFavourite ? "Remove album from Reference Shelf" : "Save album to Reference Shelf");
    juce::PopupMenu playlistMenu;
    playlistMenu.addItem(newPlaylistItem, "+ New playlist...");
    if (!playlists.isEmpty())
    {
        playlistMenu.addSeparator();
        // The position in this array becomes the item number, so handleMenuResult() must be given
        // the same array in the same order.
        for (int i = 0; i < playlists.size(); ++i)
            playlistMenu.addItem(firstPlaylistItem + i, playlists[i].getFileNameWithoutExtension());
    }
    menu.addSubMenu("Add current track to playlist", playlistMenu);
    menu.addSeparator();
    menu.addItem(showInExplorerItem, "Show in Explorer");
    menu.addItem(copyPathItem, "Copy file path");
    menu.addItem(trackInformationItem, "Track information");
    return menu;
}

juce::PopupMenu::Options TrackMetadata::overflowMenuOptions()
{
    // Under the three dots, not under the whole panel.
    return juce::PopupMenu::Options().withTargetComponent(this).withTargetScreenArea(
        localAreaToGlobal(juce::Rectangle<int>(getWidth() - 42, 7, 30, 31)));
}

void TrackMetadata::showOverflowMenu()
{
    if (!model.showsTrack())
        return;
    // Listed once and used for both the menu and its result; a second listing could have other
    // positions and lead a choice to the wrong playlist. The path is kept for the path and
    // information items, while the shelf and playlist items ask the model for its track again.
    const auto playlists = listPlaylistFiles();
    const auto path = model.currentTrackPath();
    buildOverflowMenu(playlists).showMenuAsync(
        overflowMenuOptions(),
        [panel = juce::WeakReference<TrackMetadata>(this), path, playlists](int result)
        {
            // The menu is asynchronous, so the panel can be deleted while it is open; the weak
            // reference is then null and the choice is dropped.
            if (panel != nullptr && result != 0)
                panel->handleMenuResult(result, path, playlists);
        });
}

void TrackMetadata::handleMenuResult(int result, const juce::String& trackPath,
                                     const juce::Array<juce::File>& playlists)
{
    switch (result)
    {
    case shelfItem:
        toggleFavourite();
        return;
    case newPlaylistItem:
        createPlaylistForCurrentTrack();
        return;
    case showInExplorerItem:
        platform::revealInFileManager(trackPath);
        return;
    case copyPathItem:
        juce::SystemClipboard::copyTextToClipboard(trackPath);
        return;
    case trackInformationItem:
        showMessage(juce::MessageBoxIconType::InfoIcon, "Track information", trackInformationText(trackPath), true);
        return;
    default:
        break;
    }
    // Result 102 means playlists[2], and numbers outside the list do nothing. The add returns
    // false only when the model shows no track any more; later failures are told by the job's own
    // outcome.
    const int index = result - firstPlaylistItem;
    if (index >= 0 && index < playlists.size() && !addCurrentTrackToPlaylist(playlists[index]))
        showMessage(juce::MessageBoxIconType::WarningIcon, "Playlist error", playlistUpdateFailureText({}), true);
}

juce::String TrackMetadata::trackInformationText(const juce::String& trackPath) const
{
    juce::StringArray lines;
    lines.add("File: " + platform::paths::fileName(trackPath));
    lines.add("Path: " + trackPath);
    lines.add("Format: " + model.engineLabel());
    // A rate of 44100 is written as "44.1 kHz". Unlike the format row, this text keeps its lines
    // when a value is 0.
    lines.add("Source rate: " + juce::String(model.sourceSampleRate() / 1000.0, 1) + " kHz");
    lines.add("Bit depth: " + juce::String(model.sourceBitsPerSample()) + " bit");
    lines.add("Channels: " + juce::String(model.sourceChannelCount()));
    lines.add("Duration: " + formatTrackTime(model.lengthSeconds()));
    return lines.joinIntoString("\n");
}

bool TrackMetadata::addCurrentTrackToPlaylist(juce::File playlist)
{
    if (!model.showsTrack())
        return false;
    // The path is copied at the time of the call, so a track change before the job's turn does not
    // alter what is added. Returning true means that the change was handed over, not that it
    // succeeded.
    playlistChanges->make([panel = juce::WeakReference<TrackMetadata>(this), track = model.currentTrackPath(), playlist]
                          { return addTrack(panel, track, playlist); },
                          PlaylistChanges::changedAtOnce(playlist));
    return true;
}

PlaylistChanges::Outcome TrackMetadata::tell(juce::WeakReference<TrackMetadata> panel, juce::MessageBoxIconType icon,
                                             const juce::String& title, const juce::String& text, bool attached)
{
    // Only builds the box's function; nothing is shown yet. The texts are captured by value
    // because the job's own strings are gone by the time it runs. The panel is looked at inside
    // the function, on the message thread, and not in the job.
    return [panel, icon, title, text, attached]
    {
        if (panel != nullptr)
            panel->showMessage(icon, title, text, attached);
    };
}

PlaylistChanges::Outcome TrackMetadata::addTrack(juce::WeakReference<TrackMetadata> panel, const juce::String& track,
                                                 const juce::File& playlist)
{
    using Icon = juce::MessageBoxIconType;
    // The playlist may have been deleted since the menu listed it, so this is asked when the job
    // runs. Being static, the method touches no member and only passes the panel on to tell().
    if (playlist.getFullPathName().isEmpty() || !playlist.existsAsFile())
        return tell(panel, Icon::WarningIcon, "Playlist error", playlistUpdateFailureText({}), true);
    const auto trackName = platform::paths::fileStem(track);
    const auto playlistName = playlist.getFileNameWithoutExtension();
    // Asked before appending, so a track already listed is not written a second time; the user
    // gets a plain notice instead of a warning.
    if (playlistNamesTrack(playlist, juce::File(track)))
        return tell(panel, Icon::InfoIcon, "Already in playlist",
                    quotedName(trackName) + " is already in " + quotedName(playlistName) + ".", true);
    if (juce::String failure; !appendToPlaylist(juce::File(track), playlist, maxPlaylistBytes, &failure))
        return tell(panel, Icon::WarningIcon, "Playlist error", playlistUpdateFailureText(failure), true);
    return tell(panel, Icon::InfoIcon, "Added to playlist",
                quotedName(trackName) + " was added to " + quotedName(playlistName) + ".", true);
}

void TrackMetadata::createPlaylistForCurrentTrack()
{
    if (!model.showsTrack())
        return;
    auto* window = new juce::AlertWindow("Create Playlist", "Create a playlist and add the track that is playing now.",
                                         juce::MessageBoxIconType::NoIcon);
    window->addTextEditor("name", {}, "Playlist name", false);
    window->addButton("CREATE", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("CANCEL", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    window->enterModalState(true,
                            juce::ModalCallbackFunction::create(
                                [panel = juce::WeakReference<TrackMetadata>(this), window](int result)
                                {
                                    // enterModalState() is told by its last argument not to delete
                                    // the window, so this callback owns it. Taking it over before
                                    // the first return frees it after CANCEL and when the panel is
                                    // gone as well.
                                    std::unique_ptr<juce::AlertWindow> owned(window);
                                    if (result != 1 || panel == nullptr)
                                        return;
                                    const auto typed = window->getTextEditorContents("name").trim();
                                    // The name is copied out first, as the text field goes with
                                    // the window. The dialog is closed before the next step, which
                                    // may open a message box of its own.
                                    owned.reset();
                                    panel->createPlaylistNamed(typed);
                                }),
                            false);
    // Typing goes into the name at once, not to wherever the focus was.
    if (auto* field = window->getTextEditor("name"))
        field->grabKeyboardFocus();
}

void TrackMetadata::createPlaylistNamed(const juce::String& typedName)
{
    const auto name = cleanPlaylistName(typedName);
    // A name of which cleaning leaves nothing is refused before any file is touched.
    if (name.isEmpty())
    {
        showMessage(juce::MessageBoxIconType::WarningIcon, "Playlist name required", "Enter a valid playlist name.",
                    false);
        return;
    }
    const auto file = playlistsFolder().getChildFile(name + ".m3u8");
    // The playlist made and the track added in one turn, as from the menu; a track the new playlist
    // cannot carry is told as there.
    playlistChanges->make(
        [panel = juce::WeakReference<TrackMetadata>(this), file, name, hasTrack = model.showsTrack(),
         track = model.currentTrackPath()]
        {
            const auto warning = juce::MessageBoxIconType::WarningIcon;
            // Asked inside the job and not before it, so a playlist of that name made by an
            // earlier change is seen and not replaced by an empty one.
            if (file.existsAsFile())
                return tell(panel, warning, "Playlist already exists",
                            "A playlist named " + quotedName(name) + " already exists.", false);
            // The file has to be written first, because addTrack() refuses a playlist that does
            // not exist.
            if (!platform::replaceFileText(file, "#EXTM3U\n", platform::LineEnds::crlf))
                return tell(panel, warning, "Playlist error", "Lumentide could not create the playlist.", false);
            // Whether there was a track was noted at the time of the request. Without one the new
            // playlist stays on disk with its header line alone, and the box tells that nothing
            // was added.
            if (!hasTrack)
                return tell(panel, warning, "Playlist error", playlistUpdateFailureText({}), true);
            return addTrack(panel, track, file);
        },
        true);
}
} // namespace lumentide::ui

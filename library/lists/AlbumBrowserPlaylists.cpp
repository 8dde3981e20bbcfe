#include "library/browser/AlbumBrowser.h"

#include "library/nas/NetworkPaths.h"
#include "library/lists/Playlists.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/FileStatus.h"
#include "platform/ui/UiNotifier.h"

namespace lumentide::ui
{
namespace
{
bool sameFile(const juce::File& a, const juce::File& b)
{
    platform::FileIdentity first, second;
    return platform::fileIdentity(a.getFullPathName(), first) && platform::fileIdentity(b.getFullPathName(), second)
           && first.device == second.device && first.inode == second.inode;
}

enum TrackMenuItem
{
    playTrackItem = 1,
    removeFromPlaylistItem = 2,
    newPlaylistItem = 10,
    firstPlaylistItem = 100
};

// A dialog with a name field, made modal; `chosen` gets the button's result and the typed text, and
// the window is deleted before it runs.
void showNameDialog(const juce::String& title, const juce::String& message, const juce::String& name,
                    const juce::String& confirm, std::function<void(int, juce::String)> chosen)
{
    auto* window = new juce::AlertWindow(title, message, juce::MessageBoxIconType::NoIcon);
    window->addTextEditor("name", name, "Playlist name", false);
    window->addButton(confirm, 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("CANCEL", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    window->enterModalState(true,
                            juce::ModalCallbackFunction::create(
                                [window, chosen = std::move(chosen)](int result)
                                {
                                    std::unique_ptr<juce::AlertWindow> owned(window);
                                    const auto typed = window->getTextEditorContents("name");
                                    owned.reset();
                                    chosen(result, typed);
                                }),
                            false);
    // Typing goes into the name at once, not to wherever the focus was.
    if (auto* field = window->getTextEditor("name"))
        field->grabKeyboardFocus();
}
} // namespace

void AlbumBrowser::connectPlaylistHandlers()
{
    playlistsButton.onClick = [this] { showIndexView(3); };
    newPlaylistButton.onClick = [this] { createPlaylist({}); };
    renameButton.onClick = [this] { renameSelectedPlaylist(); };
    deleteButton.onClick = [this] { deleteSelectedPlaylist(); };
    addToPlaylistButton.onClick = [this]
    {
        if (const int row = trackList.getSelectedRow(); row >= 0 && row < tracks.size())
            showAddToPlaylistMenu(row);
    };
    removeTrackButton.onClick = [this]
    {
        if (const int row = trackList.getSelectedRow(); row >= 0 && row < tracks.size())
            removeTrackFromPlaylist(row);
    };
}

juce::Array<juce::File> AlbumBrowser::collectPlaylistFiles() const
{
    // Playlists on a share are not looked for: listing one could hang the message thread.
    juce::StringArray localRoots;
    for (const auto& root : roots)
        if (!isUncText(root) && !isNetworkPath(root))
            localRoots.add(root);
    return listLibraryPlaylists(localRoots);
}

void AlbumBrowser::readPlaylistTracks()
{
    playlistEntries.clear();
    playlistsRead = false;
    startShareTask(playlistRead, {},
                   [files = playlistFiles](const juce::Thread& thread) -> ShareResult
                   {
                       std::vector<juce::Array<PlaylistEntry>> entries;
                       for (const auto& file : files)
                       {
                           if (thread.threadShouldExit())
                               return {};
                           entries.push_back(readPlaylistEntries(file));
                       }
                       return [files, entries](AlbumBrowser& browser)
                       {
                           if (browser.view != 3 || browser.playlistFiles != files)
                               return;
                           browser.playlistEntries = entries;
                           browser.playlistsRead = true;
                           for (size_t i = 0; i < entries.size() && i < browser.indexEntryItems.size(); ++i)
                           {
                               juce::StringArray paths;
                               for (const auto& entry : entries[i])
                                   paths.add(entry.file.getFullPathName());
                               browser.indexEntryItems[i] = paths;
                           }
                           browser.rootList.repaint();
                           if (const int row = browser.rootList.getSelectedRow(); row >= 0)
                               browser.selectIndexEntry(row);
                       };
                   });
}

void AlbumBrowser::createPlaylist(juce::File trackToAdd)
{
    showNameDialog("Create Playlist",
                   "Give this playlist any name you want. You can create Morning, Afternoon, Evening, Dinner or any "
                   "other collection.",
                   {}, "CREATE",
                   [safe = juce::Component::SafePointer<AlbumBrowser>(this), trackToAdd](int result, juce::String typed)
                   {
                       if (result == 1 && safe != nullptr)
                           safe->createPlaylistNamed(typed, trackToAdd);
                   });
}

void AlbumBrowser::createPlaylistNamed(const juce::String& typedName, const juce::File& trackToAdd)
{
    const auto name = cleanPlaylistName(typedName);
    if (name.isEmpty())
    {
        platform::showWarningBox("Playlist name required", "Enter a valid playlist name.");
        return;
    }
    const auto file = playlistsFolder().getChildFile(name + ".m3u8");
    playlistChanges->make(
        [safe = juce::Component::SafePointer<AlbumBrowser>(this), file, name, trackToAdd]() -> PlaylistChanges::Outcome
        {
            if (file.existsAsFile())
                return [name] {
                    platform::showWarningBox("Playlist already exists",
                                             "A playlist named '" + name + "' already exists.");
                };
            if (!platform::replaceFileText(file, "#EXTM3U\n", platform::LineEnds::crlf))
                return []
                { platform::showWarningBox("Playlist error", "Lumentide could not create the playlist file."); };
            juce::String failure;
            const bool added =
                !trackToAdd.existsAsFile() || appendToPlaylist(trackToAdd, file, maxPlaylistBytes, &failure);
            return [safe, file, added, failure]
            {
                if (!added)
                    platform::showWarningBox("Playlist error", playlistUpdateFailureText(failure));
                if (safe == nullptr)
                    return;
                safe->showIndexView(3);
                safe->selectPlaylistRow(file);
            };
        },
        true);
}

void AlbumBrowser::selectPlaylistRow(const juce::File& playlist)
{
    for (int row = 0; row < playlistFiles.size(); ++row)
        if (playlistFiles.getReference(row).getFullPathName() == playlist.getFullPathName())
        {
            rootList.selectRow(row);
            rootList.scrollToEnsureRowIsOnscreen(row);
            return;
        }
}

void AlbumBrowser::renameSelectedPlaylist()
{
    const int row = rootList.getSelectedRow();
    if (row < 0 || row >= playlistFiles.size())
        return;
    const auto old = playlistFiles[row];
    showNameDialog("Rename Playlist", "Choose a new playlist name.", old.getFileNameWithoutExtension(), "RENAME",
                   [safe = juce::Component::SafePointer<AlbumBrowser>(this), old](int result, juce::String typed)
                   {
                       if (result == 1 && safe != nullptr)
                           safe->renamePlaylist(old, typed);
                   });
}

void AlbumBrowser::renamePlaylist(const juce::File& old, const juce::String& typedName)
{
    const auto newName = cleanPlaylistName(typedName);
    if (newName.isEmpty())
        return;
    const auto extension = old.getFileExtension().isNotEmpty() ? old.getFileExtension() : juce::String(".m3u8");
    const auto target = old.getSiblingFile(newName + extension);
    playlistChanges->make(
        [safe = juce::Component::SafePointer<AlbumBrowser>(this), old, target]() -> PlaylistChanges::Outcome
        {
            // A change of letter case alone is a new name, as the file system keeps it; where it is
            // blind to case the new name is this very file, which is left as it is (a move would
            // delete the target first).
            const auto oldPath = old.getFullPathName(), targetPath = target.getFullPathName();
            const bool same = targetPath == oldPath || (targetPath.equalsIgnoreCase(oldPath) && sameFile(old, target));
            if (target.existsAsFile() && !same)
                return [] { platform::showWarningBox("Playlist already exists", "Choose a different playlist name."); };
            if (!same && !old.moveFileTo(target))
                return [] { platform::showWarningBox("Rename failed", "Lumentide could not rename this playlist."); };
            return [safe, renamed = same ? old : target]
            {
                if (safe == nullptr)
                    return;
                safe->showIndexView(3);
                safe->selectPlaylistRow(renamed);
            };
        },
        true);
}

void AlbumBrowser::deleteSelectedPlaylist()
{
    const int row = rootList.getSelectedRow();
    if (row < 0 || row >= playlistFiles.size())
        return;
    const auto playlist = playlistFiles[row];
    auto* window =
        new juce::AlertWindow("Delete Playlist",
                              "Delete '" + playlist.getFileNameWithoutExtension()
                                  + "'?\n\nOnly the playlist is removed. Your audio files are never deleted.",
                              juce::MessageBoxIconType::WarningIcon);
    window->addButton("DELETE", 1);
    window->addButton("CANCEL", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    window->enterModalState(true,
                            juce::ModalCallbackFunction::create(
                                [safe = juce::Component::SafePointer<AlbumBrowser>(this), window, playlist](int result)
                                {
                                    delete window;
                                    if (result != 1 || safe == nullptr)
                                        return;
                                    safe->playlistChanges->make(
                                        [safe, playlist]() -> PlaylistChanges::Outcome
                                        {
                                            playlist.deleteFile();
                                            return [safe]
                                            {
                                                if (safe != nullptr)
                                                    safe->showIndexView(3);
                                            };
                                        },
                                        true);
                                }),
                            false);
}

void AlbumBrowser::showPlaylistCount()
{
    const int count = tracks.size();
    albumInfoLabel.setText(juce::String(count) + (count == 1 ? " track" : " tracks")
                               + "  -  choose a track or play the whole collection",
                           juce::dontSendNotification);
}

void AlbumBrowser::removeTrackFromPlaylist(int row)
{
    const int selected = rootList.getSelectedRow();
    if (selected < 0 || selected >= playlistFiles.size() || row < 0 || row >= tracks.size())
        return;
    // Only the line behind the row goes; a rewrite that fails leaves the row listed.
    const int line = row < playlistTrackLines.size() ? playlistTrackLines[row] : -1;
    const auto playlist = playlistFiles[selected];
    const bool atOnce = PlaylistChanges::changedAtOnce(playlist) && !playlistChanges->underWay();
    playlistChanges->make(
        [safe = juce::Component::SafePointer<AlbumBrowser>(this), playlist, line, row, track = tracks[row], atOnce]
        {
            const int removed = removePlaylistLine(playlist, line, track);
            return [safe, row, removed, atOnce]
            {
                if (safe == nullptr || removed < 0)
                    return;
                // A removal made in turn finds the view as the changes before it left it: read again.
                if (atOnce)
                    safe->trackRemovedFromPlaylist(row, removed);
                else
                    safe->showPlaylistsAgain();
            };
        },
        atOnce);
}

void AlbumBrowser::trackRemovedFromPlaylist(int row, int removed)
{
    const int selected = rootList.getSelectedRow();
    tracks.remove(row);
    if (row < playlistTrackLines.size())
        playlistTrackLines.remove(row);
    for (auto& later : playlistTrackLines)
        if (later > removed)
            --later;

    juce::StringArray paths;
    juce::Array<PlaylistEntry> entries;
    for (int i = 0; i < tracks.size(); ++i)
    {
        paths.add(tracks.getReference(i).getFullPathName());
        entries.add({tracks.getReference(i), playlistTrackLines[i]});
    }
    if (static_cast<size_t>(selected) < indexEntryItems.size())
        indexEntryItems[static_cast<size_t>(selected)] = paths;
    if (static_cast<size_t>(selected) < playlistEntries.size())
        playlistEntries[static_cast<size_t>(selected)] = entries;
    trackList.updateContent();
    if (!tracks.isEmpty())
        trackList.selectRow(std::min(row, tracks.size() - 1));
    showPlaylistCount();
    rootList.repaintRow(selected);
    playButton.setEnabled(!tracks.isEmpty());
    updateTrackActionButtons();
}

juce::PopupMenu AlbumBrowser::trackMenu(const juce::Array<juce::File>& playlists) const
{
    juce::PopupMenu menu;
    menu.addItem(playTrackItem, "Play track");
    menu.addSeparator();
    if (view == 3)
        menu.addItem(removeFromPlaylistItem, "Remove from this playlist");
    juce::PopupMenu playlistMenu;
    playlistMenu.addItem(newPlaylistItem, "+ New playlist...");
    if (!playlists.isEmpty())
    {
        playlistMenu.addSeparator();
        for (int i = 0; i < playlists.size(); ++i)
            playlistMenu.addItem(firstPlaylistItem + i, playlists.getReference(i).getFileNameWithoutExtension());
    }
    menu.addSubMenu("Add to playlist", playlistMenu);
    return menu;
}

void AlbumBrowser::showAddToPlaylistMenu(int row)
{
    if (row < 0 || row >= tracks.size())
        return;
    const auto playlists = collectPlaylistFiles();
    trackMenu(playlists).showMenuAsync(
        juce::PopupMenu::Options().withTargetComponent(&trackList).withMousePosition(),
        [safe = juce::Component::SafePointer<AlbumBrowser>(this), track = tracks[row], row, playlists](int result)
        {
            if (safe != nullptr)
                safe->trackMenuChosen(result, track, row, playlists);
        });
}

void AlbumBrowser::trackMenuChosen(int result, const juce::File& track, int row,
                                   const juce::Array<juce::File>& playlists)
{
    switch (result)
    {
    case playTrackItem:
        playTrack(row);
        return;
    case removeFromPlaylistItem:
        removeTrackFromPlaylist(row);
        return;
    case newPlaylistItem:
        createPlaylist(track);
        return;
    default:
        break;
    }
    const int index = result - firstPlaylistItem;
    if (index < 0 || index >= playlists.size())
        return;
    const auto playlist = playlists[index];
    playlistChanges->make(
        [safe = juce::Component::SafePointer<AlbumBrowser>(this), track, playlist]
        {
            juce::String failure;
            const bool added = appendToPlaylist(track, playlist, maxPlaylistBytes, &failure);
            return [safe, added, failure]
            {
                // Told also when the window asking is gone: the box needs nothing of it.
                if (!added)
                    platform::showWarningBox("Playlist error", playlistUpdateFailureText(failure));
                else if (safe != nullptr)
                    safe->showPlaylistsAgain();
            };
        },
        PlaylistChanges::changedAtOnce(playlist));
}

void AlbumBrowser::showPlaylistsAgain()
{
    if (view != 3)
        return;
    const int selected = rootList.getSelectedRow();
    showIndexView(3);
    if (selected >= 0 && selected < indexEntryNames.size())
        rootList.selectRow(selected);
}
} // namespace lumentide::ui

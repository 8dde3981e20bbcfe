/*
 * Holds the state and actions behind three lists: reference albums, saved moments and a compare
 * queue. A reload rebuilds all three from files in the library index, and the filter then derives
 * the visible moments as indices into the full list, so a moment row has to pass through
 * visibleMoments before it reaches allMoments. List events arrive by kind, record the selected row
 * and enable the buttons that act on it. Playback is handed to the transport model, which answers
 * through a callback, and changes to the queue are written to its file at once.
 */
#include "library/reference/ReferenceConsole.h"

#include "library/browser/AlbumBrowser.h"
#include "library/lists/LibraryLists.h"
#include "platform/files/FolderListing.h"
#include "platform/files/Paths.h"
#include "platform/files/TextFileLines.h"
#include "platform/text/EscapedLine.h"
#include "platform/text/FoldedText.h"
#include "playback/model/TransportModel.h"

#include <algorithm>

namespace lumentide::ui
{
namespace
{
// Each caption is both the chip's label and the text the role filter looks for, so rewording one
// changes which moments it finds. The constructor indexes this array by roleChips, so the two
// sizes must agree.
const std::array<const char*, 6> chipCaptions{"ALL", "VOCALS", "BASS", "STAGE", "TRANSIENTS", "DECAY"};

// juce::File expects an absolute path, so a relative or empty string is handed back unchanged
// instead of being made into a File.
juce::String normalisedPath(const juce::String& path)
{
    return juce::File::isAbsolutePath(path) ? juce::File(path).getFullPathName() : path;
}

juce::File compareQueueFile() { return libraryIndexFolder().getChildFile("reference-compare.xml"); }
} // namespace

// Fills in what the files do not store. The folder comes from the normalised path, while the track
// keeps its stored spelling, which is what the duplicate test and the saved queue use.
ReferenceConsole::MomentEntry ReferenceConsole::MomentEntry::from(const ReferenceMoment& moment)
{
    MomentEntry entry;
    entry.track = moment.track;
    entry.albumFolder = platform::paths::parentPath(normalisedPath(moment.track));
    entry.albumName = platform::paths::fileName(entry.albumFolder);
    entry.title = platform::paths::fileStem(moment.track);
    entry.roles = moment.roles;
    entry.note = moment.note;
    entry.seconds = moment.seconds;
    // The absolute test comes first so that no File is made from a relative path. The answer is a
    // snapshot: a track that comes back later still shows as offline until its entry is built
    // again.
    entry.available = juce::File::isAbsolutePath(moment.track) && juce::File(moment.track).existsAsFile();
    return entry;
}

ReferenceConsole::ReferenceConsole(TransportModel& model) : transport(model)
{
    for (auto* list : {&albumList, &momentList, &queueList})
        addAndMakeVisible(*list);
    albumList.setModel(&albumModel);
    momentList.setModel(&momentModel);
    queueList.setModel(&queueModel);
    for (auto* label : {&titleLabel, &subtitleLabel, &albumsHeader, &momentsHeader, &compareHeader, &statusLabel})
        addAndMakeVisible(*label);
    addAndMakeVisible(searchEditor);
    for (size_t i = 0; i < roleChips.size(); ++i)
    {
        roleChips[i].setButtonText(chipCaptions[i]);
        // Only setRoleFilter() sets the toggle states, which keeps one chip lit. If clicks toggled
        // them too, clicking the lit chip could turn it off while its filter stayed on.
        roleChips[i].setClickingTogglesState(false);
        roleChips[i].onClick = [this, i] { setRoleFilter(chipCaptions[i]); };
        addAndMakeVisible(roleChips[i]);
    }
    for (auto* button :
         {&playAlbumButton, &addToCompareButton, &removeButton, &clearQueueButton, &reloadButton, &closeButton})
        addAndMakeVisible(*button);
    // Agrees with roleFilter, which starts as "ALL".
    roleChips[0].setToggleState(true, juce::dontSendNotification);

    styleChildren();
    searchEditor.onTextChange = [this] { applyMomentFilter(); };
    playAlbumButton.onClick = [this] { playSelectedAlbum(); };
    addToCompareButton.onClick = [this] { addSelectedMomentToCompare(); };
    removeButton.onClick = [this] { removeSelectedQueueItem(); };
    clearQueueButton.onClick = [this] { clearCompareQueue(); };
    reloadButton.onClick = [this] { reload(); };
    closeButton.onClick = [this]
    {
        // Outside a DialogWindow there is nothing to close, and the click does nothing.
        if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
            window->exitModalState(0);
    };
    // Runs last because it reads the search box and has the lists ask their models for row counts.
    reload();
}

void ReferenceConsole::setStatus(const juce::String& text) { statusLabel.setText(text, juce::dontSendNotification); }

// Reads everything from disk again but keeps the search text and the chosen role, which
// applyMomentFilter() applies to the new moments at the end.
void ReferenceConsole::reload()
{
    albums.clear();
    allMoments.clear();
    // Row numbers from before mean nothing once the arrays are rebuilt, so the buttons that depend
    // on them go off as well.
    selectedAlbum = selectedMomentRow = selectedQueueItem = -1;
    for (auto* button : {&playAlbumButton, &addToCompareButton, &removeButton})
        button->setEnabled(false);

    const auto index = libraryIndexFolder();
    juce::StringArray lines;
    lines.addLines(platform::loadTextFile(index.getChildFile("references.txt"), maxAlbumListBytes));
    for (const auto& line : lines)
        if (const auto folder = platform::listLineEntry(line); folder.isNotEmpty())
            albums.add(normalisedPath(folder));
    // Folders of one name (Rock/Same, rock/Same) fall by their exact path, the same way at every load.
    std::sort(albums.strings.begin(), albums.strings.end(),
              [](const juce::String& a, const juce::String& b)
              {
                  // compareNatural() reads runs of digits as numbers, so "Album 2" comes before
                  // "Album 10".
                  const int names = platform::paths::fileName(a).compareNatural(platform::paths::fileName(b));
                  return names != 0 ? names < 0 : a.compare(b) < 0;
              });

    const auto folder = index.getChildFile("ReferenceMoments");
    if (folder.isDirectory())
        for (const auto& file : platform::listFilesWithExtensions(folder, {".xml"}, false))
            for (const auto& moment :
                 parseReferenceMoments(platform::loadTextFile(file, maxMomentsFileBytes, platform::NotUtf8::replaced)))
                allMoments.add(MomentEntry::from(moment));
    // Albums are grouped by name without regard to case, so moments from two folders of the same
    // name mix in order of time. Being stable, the sort leaves moments with equal name and time in
    // the order they were read.
    std::stable_sort(allMoments.begin(), allMoments.end(),
                     [](const MomentEntry& a, const MomentEntry& b)
                     {
                         if (const int byName = a.albumName.compareIgnoreCase(b.albumName); byName != 0)
                             return byName < 0;
                         return a.seconds < b.seconds;
                     });

    // The queue has to be loaded before applyMomentFilter(), whose status line counts it.
    loadCompareQueue();
    albumList.updateContent();
    queueList.updateContent();
    applyMomentFilter();
}

// A moment is listed when it passes both the role and the text test. Queue changes call this too,
// because it also rewrites the status line with the new count.
void ReferenceConsole::applyMomentFilter()
{
    visibleMoments.clear();
    const auto search = platform::foldedText(searchEditor.getText().trim());
    const bool anyRole = roleFilter.isEmpty() || roleFilter == "ALL";
    for (int i = 0; i < allMoments.size(); ++i)
    {
        const auto& m = allMoments.getReference(i);
        // This is a substring test without regard to case: the chip "BASS" finds any roles text
        // with "bass" somewhere in it.
        if (!anyRole && !m.roles.containsIgnoreCase(roleFilter))
            continue;
        // The fields are joined with spaces into one text, so a search may run from the end of one
        // field into the start of the next.
        if (search.isNotEmpty()
            && !platform::textHoldsFolded(m.albumName + " " + m.title + " " + m.roles + " " + m.note, search))
            continue;
        // Stores the position in allMoments, not a copy; these indices hold only until allMoments
        // is next cleared or sorted.
        visibleMoments.add(i);
    }
    momentList.updateContent();
    momentList.repaint();
    albumList.repaint();
    // Reads, for example, "12 reference albums | 3/40 moments | 2 in compare queue", and replaces
    // any earlier message. A message meant to stay must be set after the filter has run.
    setStatus(juce::String(albums.size()) + " reference albums  |  " + juce::String(visibleMoments.size()) + "/"
              + juce::String(allMoments.size()) + " moments  |  " + juce::String(compareQueue.size())
              + " in compare queue");
}

void ReferenceConsole::setRoleFilter(const juce::String& role)
{
    roleFilter = role;
    for (auto& chip : roleChips)
        chip.setToggleState(chip.getButtonText() == role, juce::dontSendNotification);
    applyMomentFilter();
}

void ReferenceConsole::playSelectedAlbum()
{
    if (selectedAlbum < 0 || selectedAlbum >= albums.size())
        return;
    const auto folder = albums[selectedAlbum];
    // The folder is looked for and listed by the model, on a worker when it lies on a share; what
    // happened is said once it is known.
    transport.playFolderFrom(folder, {}, 0.0,
                             [safe = juce::Component::SafePointer<ReferenceConsole>(this), folder](auto how)
                             {
                                 // The answer may come after the console is gone; the SafePointer
                                 // is then null and the result is dropped. The folder was captured
                                 // by value, so the message names the album that was asked for
                                 // even if the selection has moved on.
                                 if (safe == nullptr)
                                     return;
                                 if (how == TransportModel::FolderPlay::offline)
                                     safe->setStatus("OFFLINE ALBUM | " + folder);
                                 else if (how == TransportModel::FolderPlay::played)
                                     safe->setStatus("PLAYING REFERENCE ALBUM | " + platform::paths::fileName(folder));
                             });
}

// Serves both the moment list and the queue. The callback keeps its own copy of the entry, since a
// reload or a queue change can rebuild the array this reference points into before the answer
// arrives.
void ReferenceConsole::recallMoment(const MomentEntry& entry)
{
    const auto track = normalisedPath(entry.track);
    const auto album = platform::paths::parentPath(track);
    // Without an absolute path there is no folder to ask the model for, so the moment is reported
    // as offline straight away.
    if (track.isEmpty() || !juce::File::isAbsolutePath(track))
    {
        setStatus("OFFLINE | " + entry.albumFolder);
        return;
    }
    // The track and its folder are looked for, and the folder listed in the queue's own order, by the
    // model (on a worker when they lie on a share). RECALLED is said once the track has loaded, the
    // seek to the moment riding the load.
    transport.playFolderFrom(album, entry.track, entry.seconds,
                             [safe = juce::Component::SafePointer<ReferenceConsole>(this), entry](auto how)
                             {
                                 if (safe == nullptr)
                                     return;
                                 if (how == TransportModel::FolderPlay::offline)
                                     safe->setStatus("OFFLINE | " + entry.albumFolder);
                                 else if (how == TransportModel::FolderPlay::played)
                                     safe->setStatus("RECALLED | " + entry.albumName + " | " + entry.title + " | "
                                                     + formatMomentTime(entry.seconds));
                             });
}

void ReferenceConsole::addSelectedMomentToCompare()
{
    if (selectedMomentRow < 0 || selectedMomentRow >= visibleMoments.size())
        return;
    const auto& moment = allMoments.getReference(visibleMoments[selectedMomentRow]);
    // The same track less than half a second away counts as already queued. With 60.0 s in the
    // queue, 60.4 s is ignored and 60.5 s is added.
    for (const auto& queued : compareQueue)
        if (queued.track == moment.track && std::abs(queued.seconds - moment.seconds) < 0.5)
            return;
    // Added before the write because the whole queue is written, and only the write tells whether
    // it still fits.
    compareQueue.add(moment);
    const auto write = saveCompareQueue();
    // A moment the queue's file cannot hold is refused; the queue and its file stay as they were.
    if (write == CompareQueueWrite::full)
    {
        compareQueue.removeLast();
        setStatus("COMPARE QUEUE FULL | remove a moment from it to add another");
        return;
    }
    // After a failed write saveCompareQueue() has already put back the file's items and refreshed
    // the list, so nothing is left to undo.
    if (write != CompareQueueWrite::written)
        return;
    queueList.updateContent();
    applyMomentFilter();
}

void ReferenceConsole::removeSelectedQueueItem()
{
    if (selectedQueueItem < 0 || selectedQueueItem >= compareQueue.size())
        return;
    compareQueue.remove(selectedQueueItem);
    // The same row number would now mean the following moment, or none.
    selectedQueueItem = -1;
    saveCompareQueue();
    queueList.updateContent();
    removeButton.setEnabled(false);
    applyMomentFilter();
}

// Empties the queue in memory first, then its file. If the write fails, saveCompareQueue() loads
// the old items again and they reappear in the list.
void ReferenceConsole::clearCompareQueue()
{
    compareQueue.clear();
    selectedQueueItem = -1;
    saveCompareQueue();
    queueList.updateContent();
    removeButton.setEnabled(false);
    applyMomentFilter();
}

void ReferenceConsole::loadCompareQueue()
{
    compareQueue.clear();
    for (const auto& item : readCompareQueueFile(compareQueueFile()))
        compareQueue.add(MomentEntry::from(item));
}

CompareQueueWrite ReferenceConsole::saveCompareQueue()
{
    juce::Array<ReferenceMoment> items;
    // Only these four values are stored; folder, names and availability are worked out again by
    // MomentEntry::from() when the queue is loaded.
    for (const auto& entry : compareQueue)
        items.add({entry.track, entry.seconds, entry.roles, entry.note});
    juce::String reason;
    const auto file = compareQueueFile();
    const auto write = writeCompareQueueFile(file, items, reason);
    if (write != CompareQueueWrite::failed)
        return write;
    tellLibrarySaveFailure("Lumentide could not save the compare queue.", fileFailure(file, reason));
    // What the file holds, as the next start would show it.
    loadCompareQueue();
    // The reloaded queue may hold another moment at the selected row, so the selection is dropped
    // along with its button.
    queueList.deselectAllRows();
    selectedQueueItem = -1;
    removeButton.setEnabled(false);
    queueList.updateContent();
    applyMomentFilter();
    return write;
}

// For moments this is the filtered count, the same range that painting, selecting and
// double-clicking use to index visibleMoments.
int ReferenceConsole::rowCount(ListKind kind) const
{
    return kind == albumRows ? albums.size() : kind == momentRows ? visibleMoments.size() : compareQueue.size();
}

// The row is -1 when nothing is selected; it is stored as it comes, and the range tests then
// disable the button.
void ReferenceConsole::rowSelected(ListKind kind, int row)
{
    switch (kind)
    {
    case albumRows:
        selectedAlbum = row;
        playAlbumButton.setEnabled(row >= 0 && row < albums.size() && folderExists(albums[row]));
        break;
    case momentRows:
        selectedMomentRow = row;
        addToCompareButton.setEnabled(row >= 0 && row < visibleMoments.size());
        break;
    case queueRows:
        selectedQueueItem = row;
        removeButton.setEnabled(row >= 0 && row < compareQueue.size());
        break;
    }
}

void ReferenceConsole::rowDoubleClicked(ListKind kind, int row)
{
    if (kind == albumRows)
    {
        // playSelectedAlbum() works from the selection, so the clicked row is stored first; the
        // range check is made there.
        selectedAlbum = row;
        playSelectedAlbum();
    }
    else if (kind == momentRows && row >= 0 && row < visibleMoments.size())
        recallMoment(allMoments.getReference(visibleMoments[row]));
    else if (kind == queueRows && row >= 0 && row < compareQueue.size())
        recallMoment(compareQueue.getReference(row));
}
} // namespace lumentide::ui

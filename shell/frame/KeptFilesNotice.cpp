#include "shell/frame/KeptFilesNotice.h"

#include "library/lists/LibraryLists.h"
#include "platform/ui/UiNotifier.h"
#include "playback/model/TransportModel.h"
#include "shell/radio/RadioPanel.h"
#include "shell/transport/TrackMetadata.h"

namespace lumentide::ui
{
KeptFilesNotice::KeptFilesNotice()
{
    platform::setKeptAsideListener([this] { triggerAsyncUpdate(); });
    // What the models and views kept aside while they were built.
    triggerAsyncUpdate();
}

KeptFilesNotice::~KeptFilesNotice()
{
    platform::setKeptAsideListener({});
    cancelPendingUpdate();
}

namespace
{
// The files of what the user made, as against caches: the library's lists, the Reference Shelf, the
// listening history and the radio state; and the playlists' folder.
struct UsersFiles
{
    juce::Array<juce::File> files;
    juce::File playlists = playlistsFolder();

    UsersFiles()
    {
        const auto index = libraryIndexFolder();
        files = {libraryListFile(index, LibraryList::sources),
                 networkSourcesFile(index),
                 libraryListFile(index, LibraryList::references),
                 libraryListFile(index, LibraryList::albumFavorites),
                 favouritesFile(),
                 TransportModel::listeningHistoryFile(),
                 RadioPanel::stateFile()};
    }
    bool hold(const juce::File& file) const { return file.getParentDirectory() == playlists || files.contains(file); }
};
} // namespace

juce::String KeptFilesNotice::textFor(const std::vector<platform::KeptAsideFile>& files)
{
    const UsersFiles own;
    juce::StringArray named;
    for (const auto& kept : files)
        if (own.hold(kept.file))
            named.add(kept.file.getFullPathName() + "\nkept as " + kept.keptAs.getFileName());
    if (named.isEmpty())
        return {};
    return "Lumentide could not read these files as they were. Each original is kept, unchanged, beside it:\n\n"
           + named.joinIntoString("\n\n");
}

void KeptFilesNotice::handleAsyncUpdate()
{
    const auto files = platform::keptAsideFiles(told);
    told += files.size();
    if (const auto text = textFor(files); text.isNotEmpty())
        platform::showWarningBox(title, text);
}
} // namespace lumentide::ui

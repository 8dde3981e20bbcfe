#include "shell/frame/KeptFilesNotice.h"

#include "library/lists/LibraryLists.h"
#include "platform/files/NextStartWarnings.h"
#include "platform/ui/UiNotifier.h"
#include "playback/model/TransportModel.h"
#include "shell/radio/RadioPanel.h"
#include "shell/transport/TrackMetadata.h"

#include <algorithm>
#include <utility>

namespace lumentide::ui
{
KeptFilesNotice::KeptFilesNotice(TransportModel& transport, RadioPanel& radio) : model(transport), radioPage(radio)
{
    model.historyTakenIn.addChangeListener(this);
    radioPage.stateTakenIn.addChangeListener(this);
    platform::setKeptAsideListener([this] { triggerAsyncUpdate(); });
    // What the models and views kept aside while they were built.
    triggerAsyncUpdate();
}

KeptFilesNotice::~KeptFilesNotice()
{
    platform::setKeptAsideListener({});
    radioPage.stateTakenIn.removeChangeListener(this);
    model.historyTakenIn.removeChangeListener(this);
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
    // The start's box waits for the start's reads of the history and the radio state, which tell when
    // they are in.
    if (!startTold && (model.listeningHistoryReading() || radioPage.isReadingState()))
        return;
    auto files = platform::keptAsideFiles(told);
    told += files.size();
    if (!std::exchange(startTold, true))
    {
        // What the last run could not tell as it closed comes first: it happened before this start.
        for (const auto& warning : platform::takeWarningsForNextStart())
            platform::showWarningBox(warning.title, warning.text);
        // The history is read before anything else, the radio state by the last view built.
        const auto history = TransportModel::listeningHistoryFile();
        const auto radioState = RadioPanel::stateFile();
        const auto built = files.begin() + static_cast<std::ptrdiff_t>(std::min(keptWhileBuilt, files.size()));
        if (const auto radio =
                std::find_if(built, files.end(),
                             [&radioState](const platform::KeptAsideFile& kept) { return kept.file == radioState; });
            radio != files.end())
            std::rotate(built, radio, radio + 1);
        std::stable_partition(files.begin(), files.end(),
                              [&history](const platform::KeptAsideFile& kept) { return kept.file == history; });
    }
    if (const auto text = textFor(files); text.isNotEmpty())
        platform::showWarningBox(title, text);
}
} // namespace lumentide::ui

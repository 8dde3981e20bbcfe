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

bool KeptFilesNotice::holdsWhatTheUserMade(const juce::File& file)
{
    const auto index = libraryIndexFolder();
    if (file.getParentDirectory() == playlistsFolder())
        return true;
    for (const auto& own :
         {libraryListFile(index, LibraryList::sources), networkSourcesFile(index),
          libraryListFile(index, LibraryList::references), libraryListFile(index, LibraryList::albumFavorites),
          favouritesFile(), TransportModel::listeningHistoryFile(), RadioPanel::stateFile()})
        if (file == own)
            return true;
    return false;
}

juce::String KeptFilesNotice::textFor(const std::vector<platform::KeptAsideFile>& files)
{
    juce::StringArray named;
    for (const auto& kept : files)
        if (holdsWhatTheUserMade(kept.file))
            named.add(kept.file.getFullPathName() + "\nkept as " + kept.keptAs.getFileName());
    if (named.isEmpty())
        return {};
    return "Lumentide could not read these files as they were. Each original is kept, unchanged, beside it:\n\n"
           + named.joinIntoString("\n\n");
}

void KeptFilesNotice::handleAsyncUpdate()
{
    const auto files = platform::keptAsideFiles();
    if (told >= files.size())
        return;
    const auto text = textFor({files.begin() + static_cast<std::ptrdiff_t>(told), files.end()});
    told = files.size();
    if (text.isNotEmpty())
        platform::showWarningBox(title, text);
}
} // namespace lumentide::ui

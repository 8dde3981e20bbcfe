#include "shell/radio/RadioPanel.h"

#include "platform/files/AppDataFolders.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/KeepAside.h"
#include "platform/files/NextStartWarnings.h"
#include "platform/files/TextFileLines.h"
#include "platform/system/ThreadName.h"
#include "platform/text/NestingDepth.h"
#include "platform/ui/UiNotifier.h"
#include "shell/radio/RadioStateJson.h"

namespace lumentide::ui
{
namespace
{
const juce::String stateFileName("radio-intelligence-v1.json");
constexpr const char* stateFailureTitle = "Lumentide Radio";

// The state's writes go through temporary files of these names.
platform::TemporaryFileName stateTemporaryNames()
{
    return {"." + juce::File(stateFileName).getFileNameWithoutExtension() + "_temp", ".json"};
}

// What the file holds; nothing when it does not parse.
std::optional<RadioStateContent> readStateFile(const juce::File& file)
{
    const juce::var root = platform::parseJsonWithinDepth(platform::loadTextFile(file, platform::NotUtf8::replaced));
    // Read as empty lists all the same; the unreadable file is kept aside, and the user told where.
    platform::noteUsersFileRead(file, root.isObject());
    if (!root.isObject())
        return std::nullopt;
    return readRadioState(root);
}

// The state's reader refuses a file past its bound, so none is written. The recents and the track
// history come and go by themselves: they give way to the favourites the listener chose. A failed
// write leaves the previous file in place; an unreadable one is kept aside first.
RadioPanel::StateWrite writeStateFile(const juce::File& file, const RadioStateToWrite& content, juce::int64 maxBytes)
{
    const auto bound = static_cast<size_t>(maxBytes);
    // One line: there is no line feed to write as a carriage return and a line feed.
    auto text = radioStateText(content, true);
    if (text.size() > bound)
        text = radioStateText(content, false);
    if (text.size() > bound)
        return {false, platform::pastBoundText(maxBytes)};
    RadioPanel::StateWrite write;
    write.written = platform::replaceFileContents(file, text.data(), text.size(), stateTemporaryNames(), &write.reason);
    return write;
}
} // namespace

std::function<void()> RadioPanel::stateReadGateForTesting;
std::function<void()> RadioPanel::stateWriteGateForTesting;

juce::File RadioPanel::stateFile() { return platform::lumentideDataFolder().getChildFile(stateFileName); }

void RadioPanel::loadState()
{
    const juce::File file = stateFile();
    // What a write killed with the player left (a file as large as the state) goes at the next start.
    platform::removeLeftoverTemporaries(file, stateTemporaryNames());
    if (!file.existsAsFile() || !platform::withinSizeBound(file, stateByteBound))
        return;
    if (file.getSize() <= inlineStateReadBytes)
    {
        if (auto content = readStateFile(file))
            takeState(std::move(*content));
        return;
    }
    // Parsing a large file takes longer than the page may hold the message thread.
    stateReading = true;
    stateRead = std::make_shared<std::optional<RadioStateContent>>();
    stateReader = std::thread(
        [file, read = stateRead, page = juce::Component::SafePointer<RadioPanel>(this), gate = stateReadGateForTesting]
        {
            platform::showCurrentThreadName("Lumentide Radio State");
            if (gate)
                gate();
            *read = readStateFile(file);
            juce::MessageManager::callAsync(
                [page]
                {
                    if (page != nullptr)
                        page->takeInStateRead();
                });
        });
}

void RadioPanel::takeInStateRead()
{
    // Taken in once: by the message loop, or by the page as it goes.
    if (!stateReading)
        return;
    if (stateReader.joinable())
        stateReader.join();
    takeInState(std::move(*std::exchange(stateRead, nullptr)));
}

void RadioPanel::takeState(RadioStateContent content)
{
    auto& taken = favoritesToChange();
    taken.insert(taken.end(), std::make_move_iterator(content.favorites.begin()),
                 std::make_move_iterator(content.favorites.end()));
    favoriteTextBytes += content.favoriteTextBytes;
    recents.insert(recents.end(), std::make_move_iterator(content.recents.begin()),
                   std::make_move_iterator(content.recents.end()));
    if (content.qualityPolicy >= 1 && content.qualityPolicy <= 3)
        qualityPolicyBox.setSelectedId(content.qualityPolicy, juce::dontSendNotification);
    for (auto& track : content.tracks)
        trackHistory.push_back({std::move(track.stationId), std::move(track.stationName), std::move(track.artist),
                                std::move(track.title), juce::Time(track.timeMs)});
}

void RadioPanel::takeInState(std::optional<RadioStateContent> content)
{
    stateReading = false;
    favoritesToChange().clear();
    favoriteTextBytes = 0;
    recents.clear();
    trackHistory.clear();
    qualityPolicyBox.setSelectedId(1, juce::dontSendNotification);
    if (content)
        takeState(std::move(*content));
    if (going)
    {
        // What the listener changed is made again and saved; what was only asked (a play) is not.
        for (const auto& change : std::exchange(stateChangesWhileReading, {}))
            if (change.changesState)
                change.run();
        return;
    }
    if (view == Discover)
        updateHero();
    else
        setView(view);
    // Each in turn, as if made after a read at once: saved, refused and shown as it would have been then.
    for (const auto& change : std::exchange(stateChangesWhileReading, {}))
        change.run();
    stateTakenIn.sendChangeMessage();
}

void RadioPanel::changeState(std::function<void()> change)
{
    change();
    if (stateReading)
        stateChangesWhileReading.push_back({std::move(change), true});
}

void RadioPanel::whenStateRead(std::function<void()> action)
{
    if (stateReading)
        stateChangesWhileReading.push_back({std::move(action), false});
    else
        action();
}

RadioStateToWrite RadioPanel::stateSnapshot() const
{
    RadioStateToWrite content;
    content.qualityPolicy = qualityPolicyBox.getSelectedId();
    content.favorites = favorites;
    content.favoriteTextBytes = favoriteTextBytes;
    content.recents = recents;
    content.tracks.reserve(trackHistory.size());
    for (const auto& entry : trackHistory)
        content.tracks.push_back(
            {entry.stationId, entry.stationName, entry.artist, entry.title, entry.time.toMilliseconds()});
    return content;
}

std::string RadioPanel::stateText(bool withRecentsAndTracks) const
{
    return radioStateText(stateSnapshot(), withRecentsAndTracks);
}

bool RadioPanel::saveState()
{
    // Nothing is written before the file is read: the change is made again on what was read, and
    // saved then.
    if (stateReading)
        return true;
    // Known without writing the file: the favourites alone past its bound leave nothing to write.
    if (favouritesOnlyStateBytes(qualityPolicyBox.getSelectedId(), favorites->size(), favoriteTextBytes)
        > static_cast<size_t>(stateByteBound))
        return false;
    // The page that goes writes its last state itself, once.
    if (going)
    {
        stateSaveWanted = true;
        return true;
    }
    // Writing the whole file takes longer than a click may hold the message thread (a track title
    // comes in every few minutes while a station plays).
    if (stateWriter.pending())
        stateSaveWanted = true;
    else
        startStateWrite();
    return true;
}

void RadioPanel::startStateWrite()
{
    favoritesShared = true;
    stateWriter.start(
        [file = stateFile(), content = stateSnapshot(), bound = stateByteBound, gate = stateWriteGateForTesting]
        {
            platform::showCurrentThreadName("Lumentide Radio State");
            if (gate)
                gate();
            return writeStateFile(file, content, bound);
        },
        [page = juce::Component::SafePointer<RadioPanel>(this)]
        {
            juce::MessageManager::callAsync(
                [page]
                {
                    if (page != nullptr)
                        page->takeStateWrite();
                });
        });
}

void RadioPanel::takeStateWrite()
{
    // The next change writes the whole state again.
    tellStateWrite(stateWriter.take(false));
    if (stateWriter.pending())
        return;
    favoritesShared = false;
    if (std::exchange(stateSaveWanted, false))
        startStateWrite();
}

std::vector<RadioStation>& RadioPanel::favoritesToChange()
{
    if (std::exchange(favoritesShared, false))
        favorites = std::make_shared<std::vector<RadioStation>>(*favorites);
    return *favorites;
}

void RadioPanel::saveLastState()
{
    // The file ends as the last write leaves it: one asked meanwhile replaces the one under way.
    auto last = stateWriter.take(true);
    if (std::exchange(stateSaveWanted, false))
        last = writeStateFile(stateFile(), stateSnapshot(), stateByteBound);
    // The page goes as the window closes, where no box would be seen: the next start tells it.
    if (last && !last->written)
        platform::keepWarningForNextStart(
            {stateFailureTitle, "Lumentide could not save the radio's favourites, recent stations and track history "
                                "as it closed: the radio shows them as they were last saved.\n\n"
                                    + stateFile().getFullPathName() + "\n" + last->reason});
}

void RadioPanel::tellStateWrite(const std::optional<StateWrite>& write)
{
    if (!write || write->written || std::exchange(stateFailureTold, true))
        return;
    platform::showWarningBox(stateFailureTitle,
                             "Lumentide could not save the radio's favourites, recent stations and track history.\n\n"
                                 + stateFile().getFullPathName() + "\n" + write->reason);
}
} // namespace lumentide::ui

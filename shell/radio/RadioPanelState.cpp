#include "shell/radio/RadioPanel.h"

#include "platform/files/AppDataFolders.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/KeepAside.h"
#include "platform/files/TextFileLines.h"
#include "platform/system/ThreadName.h"
#include "platform/text/NestingDepth.h"
#include "radio/json/JsonLineWriter.h"
#include "shell/radio/RadioStateJson.h"

namespace lumentide::ui
{
namespace
{
const juce::String stateFileName("radio-intelligence-v1.json");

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
} // namespace

std::function<void()> RadioPanel::stateReadGateForTesting;

juce::File RadioPanel::stateFile() { return platform::lumentideDataFolder().getChildFile(stateFileName); }

void RadioPanel::loadState()
{
    const juce::File file = stateFile();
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
    stateReader = std::thread(
        [file, page = juce::Component::SafePointer<RadioPanel>(this), gate = stateReadGateForTesting]
        {
            platform::showCurrentThreadName("Lumentide Radio State");
            if (gate)
                gate();
            auto read = std::make_shared<std::optional<RadioStateContent>>(readStateFile(file));
            juce::MessageManager::callAsync(
                [page, read]
                {
                    if (page != nullptr)
                        page->takeInState(std::move(*read));
                });
        });
}

void RadioPanel::takeState(RadioStateContent content)
{
    favorites.insert(favorites.end(), std::make_move_iterator(content.favorites.begin()),
                     std::make_move_iterator(content.favorites.end()));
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
    favorites.clear();
    recents.clear();
    trackHistory.clear();
    qualityPolicyBox.setSelectedId(1, juce::dontSendNotification);
    if (content)
        takeState(std::move(*content));
    if (view == Discover)
        updateHero();
    else
        setView(view);
    // Each in turn, as if made after a read at once: saved, refused and shown as it would have been then.
    for (const auto& change : std::exchange(stateChangesWhileReading, {}))
        change();
    stateTakenIn.sendChangeMessage();
}

void RadioPanel::changeState(std::function<void()> change)
{
    change();
    if (stateReading)
        stateChangesWhileReading.push_back(std::move(change));
}

void RadioPanel::whenStateRead(std::function<void()> action)
{
    if (stateReading)
        stateChangesWhileReading.push_back(std::move(action));
    else
        action();
}

juce::String RadioPanel::stateText(bool withRecentsAndTracks) const
{
    juce::Array<juce::var> favoriteArray, recentArray, trackArray;
    for (const auto& station : favorites)
        favoriteArray.add(stationToJson(station));
    if (withRecentsAndTracks)
    {
        for (const auto& station : recents)
            recentArray.add(stationToJson(station));
        for (const auto& entry : trackHistory)
        {
            auto* track = new juce::DynamicObject();
            track->setProperty("stationId", entry.stationId);
            track->setProperty("stationName", entry.stationName);
            track->setProperty("artist", entry.artist);
            track->setProperty("title", entry.title);
            track->setProperty("time", entry.time.toMilliseconds());
            trackArray.add(juce::var(track));
        }
    }
    auto* root = new juce::DynamicObject();
    root->setProperty("version", 2);
    root->setProperty("qualityPolicy", qualityPolicyBox.getSelectedId());
    root->setProperty("favorites", favoriteArray);
    root->setProperty("recent", recentArray);
    root->setProperty("tracks", trackArray);
    return toJsonLine(juce::var(root));
}

bool RadioPanel::saveState()
{
    // Nothing is written before the file is read: the change is made again on what was read, and
    // saved then.
    if (stateReading)
        return true;
    // The state's reader refuses a file past its bound, so none is written. The recents and the
    // track history come and go by themselves: they give way to the favourites the listener chose.
    const auto bound = static_cast<size_t>(stateByteBound);
    auto bytes = platform::textFileBytes(stateText(true), platform::LineEnds::crlf);
    if (bytes.size() > bound)
        bytes = platform::textFileBytes(stateText(false), platform::LineEnds::crlf);
    if (bytes.size() > bound)
        return false;
    // A failed write leaves the previous file in place and is not reported; an unreadable one is kept
    // aside first.
    platform::replaceFileContents(stateFile(), bytes.data(), bytes.size(),
                                  {"." + juce::File(stateFileName).getFileNameWithoutExtension() + "_temp", ".json"});
    return true;
}
} // namespace lumentide::ui

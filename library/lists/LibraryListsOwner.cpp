/*
 * Keeps one set of library lists per index folder and passes each change on to the views that have
 * joined. forFolder hands out the shared owner; a view joins it, which loads the lists again, and
 * then asks for its changes through the owner. The helper called there works on `current` and the
 * files, and tell sends the result round with the asking view marked. Views are held as plain
 * pointers, so each must leave before it is destroyed.
 */
#include "library/lists/LibraryListsOwner.h"

#include "library/browser/AlbumBrowser.h"
#include "platform/ui/UiNotifier.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <map>

namespace lumentide::ui
{
std::shared_ptr<LibraryListsOwner> LibraryListsOwner::forFolder(const juce::File& indexFolder)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Kept while any view holds it: once the last goes, the next view reads the files afresh.
    static std::map<juce::String, std::weak_ptr<LibraryListsOwner>> owners;
    // Expired owners are swept before the lookup, so folders whose last view is gone do not pile
    // up in the map; erase returns the next iterator.
    for (auto it = owners.begin(); it != owners.end();)
        it = it->second.expired() ? owners.erase(it) : std::next(it);
    // operator[] makes an empty weak pointer for a folder not seen yet. Its lock gives null just
    // as an expired one's does, so both cases build a new owner below.
    auto& slot = owners[indexFolder.getFullPathName()];
    auto owner = slot.lock();
    if (owner == nullptr)
    {
        owner = std::make_shared<LibraryListsOwner>(indexFolder);
        slot = owner;
    }
    return owner;
}

LibraryListsOwner::LibraryListsOwner(juce::File folder) : indexFolder(std::move(folder)) {}

void LibraryListsOwner::join(View& view)
{
    // Added before the lists are told, so the newcomer gets them in the same round as the others,
    // marked as the asker.
    views.push_back(&view);
    current = loadLibraryListSet(indexFolder);
    tellSourcesNotUtf8();
    tell(&view);
}

void LibraryListsOwner::tellSourcesNotUtf8()
{
    // Lines once told stay in toldNotUtf8 as long as this owner lives. If the first join finds two
    // such lines, one box names both; if a later join finds a third beside them, its box names
    // that one alone.
    juce::StringArray fresh;
    for (const auto& line : current.sourcesNotUtf8)
        if (!toldNotUtf8.contains(line))
        {
            toldNotUtf8.add(line);
            fresh.add(line);
        }
    if (fresh.isEmpty())
        return;
    const bool one = fresh.size() == 1;
    const auto text = juce::String("Lumentide cannot take ") + (one ? "this folder" : "these folders")
                      + " of sources.txt as " + (one ? "a source: its path holds" : "sources: their paths hold")
                      + " a name that is not UTF-8 text, and Lumentide names every folder and track by UTF-8 "
                        "text. Renamed to UTF-8 (with convmv, for example), "
                      + (one ? "it" : "each") + " can be added.\n\n" + fresh.joinIntoString("\n") + "\n\n"
                      + libraryListFile(indexFolder, LibraryList::sources).getFullPathName();
    // Once the window that reads the lists at start is on the screen: a box shown before it would
    // stand behind it.
    juce::MessageManager::callAsync([text] { platform::showWarningBox(librarySaveFailureTitle, text); });
}

void LibraryListsOwner::leave(View& view) { views.erase(std::remove(views.begin(), views.end(), &view), views.end()); }

bool LibraryListsOwner::changeEntry(View& asker, LibraryList list, const juce::String& entry, bool add,
                                    juce::String* failure)
{
    const bool made = changeListEntry(indexFolder, list, entry, add, current, failure);
    tell(&asker);
    return made;
}

bool LibraryListsOwner::replaceEntry(View& asker, LibraryList list, const juce::String& entry,
                                     const juce::String& replacement, juce::String* failure)
{
    const bool made = replaceListEntry(indexFolder, list, entry, replacement, current, failure);
    tell(&asker);
    return made;
}

bool LibraryListsOwner::changeNetworkSource(View& asker, const NetworkSource& source, bool add, juce::String* failure)
{
    const bool made = ui::changeNetworkSource(indexFolder, source, add, current, failure);
    tell(&asker);
    return made;
}

void LibraryListsOwner::sourceRemoved(View& asker, const juce::String& root, const juce::String& share)
{
    // Walked on a copy: a view that comes or goes while the others are told does not disturb it.
    for (auto* view : std::vector<View*>(views))
        if (view != &asker)
            view->librarySourceRemoved(root, share);
}

void LibraryListsOwner::tell(View* asker)
{
    for (auto* view : std::vector<View*>(views))
        view->libraryListsChanged(current, view == asker);
}
} // namespace lumentide::ui

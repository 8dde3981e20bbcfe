#pragma once

#include "library/lists/LibraryLists.h"

#include <memory>
#include <vector>

namespace lumentide::ui
{
// The library lists of one "LibraryIndex" folder, held once for every library view of the player (the
// LIBRARY page and each library window): each view takes them from here and is told of every change,
// so that a source added or removed in one window is what every window shows at once. A change
// re-reads its file first and writes it back (LibraryLists.h), so that other running copies are not
// undone either. The shares' connection states are no part of the lists: each view keeps its own.
// Message thread only.
class LibraryListsOwner
{
public:
    class View
    {
    public:
        virtual ~View() = default;
        // The lists as they are after a change. `askedHere` when this view made it, and goes on with
        // what it asked; any other view shows them as they now are.
        virtual void libraryListsChanged(const LibraryListSet& lists, bool askedHere) = 0;
        // The user removed a source in another view: none of its work goes on here, and nothing here
        // opens it again. `share` is its saved share, when it was one.
        virtual void librarySourceRemoved(const juce::String& root, const juce::String& share) = 0;
    };

    // The owner of the folder's lists, one for every view that holds it.
    static std::shared_ptr<LibraryListsOwner> forFolder(const juce::File& indexFolder);
    explicit LibraryListsOwner(juce::File indexFolder);
    LibraryListsOwner(const LibraryListsOwner&) = delete;
    LibraryListsOwner& operator=(const LibraryListsOwner&) = delete;

    const juce::File& folder() const { return indexFolder; }
    const LibraryListSet& lists() const { return current; }

    // A view comes: the lists are read again from their files (with their migrations), as each view
    // read them when it was built, and every view is told; a sources.txt line that is not UTF-8 is
    // told to the user, once. A view goes.
    void join(View& view);
    void leave(View& view);

    // The changes of LibraryLists.h, made on the lists every view shows; every view is told, the
    // asker too, whether the change was made or not (the lists are then what the files hold).
    bool changeEntry(View& asker, LibraryList list, const juce::String& entry, bool add, juce::String* failure);
    bool replaceEntry(View& asker, LibraryList list, const juce::String& entry, const juce::String& replacement,
                      juce::String* failure);
    bool changeNetworkSource(View& asker, const NetworkSource& source, bool add, juce::String* failure);
    // Tells every other view that the asker's user removed the source (once its lists were changed).
    void sourceRemoved(View& asker, const juce::String& root, const juce::String& share);

private:
    void tell(View* asker);
    // Tells, in one box, the sources.txt lines that are not UTF-8 and were not told yet.
    void tellSourcesNotUtf8();

    const juce::File indexFolder;
    LibraryListSet current;
    std::vector<View*> views;
    juce::StringArray toldNotUtf8;
};
} // namespace lumentide::ui

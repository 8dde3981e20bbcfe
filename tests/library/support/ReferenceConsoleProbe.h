/*
 * Lets tests read a ReferenceConsole's texts, lists and queue, and set off its actions, without
 * simulated mouse work. The probe holds a reference and no state of its own, so the console must
 * outlive it and each call sees the console as it is at that moment.
 */
#pragma once

#include "library/reference/ReferenceConsole.h"

namespace lumentide::ui
{
// What the tests read and do inside a console.
class ReferenceConsoleProbe
{
public:
    explicit ReferenceConsoleProbe(ReferenceConsole& c) : console(c) {}

    juce::String status() const { return console.statusLabel.getText(); }
    juce::TextEditor& search() { return console.searchEditor; }
    // The index is not checked here: it must lie within roleChips.
    juce::TextButton& chip(int i) { return console.roleChips[static_cast<size_t>(i)]; }
    juce::TextButton& playAlbumButton() { return console.playAlbumButton; }
    juce::TextButton& addToCompareButton() { return console.addToCompareButton; }
    juce::TextButton& removeButton() { return console.removeButton; }
    juce::TextButton& clearQueueButton() { return console.clearQueueButton; }
    juce::TextButton& reloadButton() { return console.reloadButton; }
    juce::TextButton& closeButton() { return console.closeButton; }
    juce::Label& statusLabel() { return console.statusLabel; }
    juce::Label& albumsHeader() { return console.albumsHeader; }
    juce::ListBox& albumList() { return console.albumList; }
    juce::ListBox& momentList() { return console.momentList; }
    juce::ListBox& queueList() { return console.queueList; }
    const juce::StringArray& albums() const { return console.albums; }
    int queueSize() const { return console.compareQueue.size(); }
    // The visible moments as "album | title | seconds".
    juce::StringArray visible() const
    {
        // visibleMoments holds positions in allMoments, so the rows come out in the order shown,
        // not in the order stored.
        juce::StringArray rows;
        for (int index : console.visibleMoments)
        {
            const auto& m = console.allMoments.getReference(index);
            rows.add(m.albumName + " | " + m.title + " | " + juce::String(m.seconds));
        }
        return rows;
    }
    // Takes a row of the visible list and goes through the console's own double-click handler.
    void recallVisible(int row) { console.rowDoubleClicked(ReferenceConsole::momentRows, row); }
    void playSelectedAlbum() { console.playSelectedAlbum(); }
    void reload() { console.reload(); }

private:
    ReferenceConsole& console;
};
} // namespace lumentide::ui

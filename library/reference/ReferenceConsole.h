#pragma once

#include "library/reference/ReferenceMoment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace lumentide::ui
{
class TransportModel;

// The reference-listening console: every reference album and every saved moment of the library,
// filtered by role or text, recalled on the model, with a compare queue kept in
// "reference-compare.xml". Message thread only; it reads its files when built and on RELOAD.
class ReferenceConsole : public juce::Component
{
public:
    // One moment as the console lists it; the album is the track's own folder.
    struct MomentEntry
    {
        juce::String track, albumFolder, albumName, title, roles, note;
        double seconds = 0.0;
        bool available = false; // the track existed as a file when it was read

        static MomentEntry from(const ReferenceMoment& moment);
    };

    explicit ReferenceConsole(TransportModel& model);

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The texts of the rows, as painted.
    static juce::String albumRowDetail(const juce::String& folder);
    static std::pair<juce::String, juce::String> momentRowText(const MomentEntry& entry);
    static std::pair<juce::String, juce::String> queueRowText(const MomentEntry& entry);

private:
    friend class ReferenceConsoleProbe; // tests reach the lists and the buttons through it

    // The three lists share one row model that forwards to the console by list kind.
    enum ListKind
    {
        albumRows,
        momentRows,
        queueRows
    };
    class RowModel : public juce::ListBoxModel
    {
    public:
        RowModel(ReferenceConsole* owner, ListKind listKind) : console(owner), kind(listKind) {}
        int getNumRows() override { return console->rowCount(kind); }
        void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override
        {
            console->paintRow(kind, g, row, width, height, selected);
        }
        void listBoxItemDoubleClicked(int row, const juce::MouseEvent&) override
        {
            console->rowDoubleClicked(kind, row);
        }
        void selectedRowsChanged(int row) override { console->rowSelected(kind, row); }

    private:
        ReferenceConsole* console;
        ListKind kind;
    };
    struct AlbumListModel : RowModel
    {
        explicit AlbumListModel(ReferenceConsole* owner) : RowModel(owner, albumRows) {}
    };
    struct MomentListModel : RowModel
    {
        explicit MomentListModel(ReferenceConsole* owner) : RowModel(owner, momentRows) {}
    };
    struct QueueListModel : RowModel
    {
        explicit QueueListModel(ReferenceConsole* owner) : RowModel(owner, queueRows) {}
    };

    void styleChildren();
    void reload();
    void applyMomentFilter();
    void setRoleFilter(const juce::String& role);
    void playSelectedAlbum();
    void recallMoment(const MomentEntry& entry);
    void addSelectedMomentToCompare();
    void removeSelectedQueueItem();
    void clearCompareQueue();
    void loadCompareQueue();
    // Writes the queue. A write the system refused is told, and the queue then shows what its file
    // holds; a queue past its file's bound is not written (`full`), and left to the caller.
    CompareQueueWrite saveCompareQueue();
    void setStatus(const juce::String& text);

    void rowSelected(ListKind kind, int row);
    void rowDoubleClicked(ListKind kind, int row);
    int rowCount(ListKind kind) const;
    void paintRow(ListKind kind, juce::Graphics& g, int row, int width, int height, bool selected);

    TransportModel& transport;
    AlbumListModel albumModel{this};
    MomentListModel momentModel{this};
    QueueListModel queueModel{this};
    juce::ListBox albumList{"Reference Albums"}, momentList{"Reference Console"}, queueList{"Quick Compare"};
    juce::StringArray albums;
    juce::Array<MomentEntry> allMoments;
    juce::Array<int> visibleMoments;
    juce::Array<MomentEntry> compareQueue;
    int selectedAlbum = -1, selectedMomentRow = -1, selectedQueueItem = -1;
    juce::String roleFilter{"ALL"};
    juce::Label titleLabel, subtitleLabel, albumsHeader, momentsHeader, compareHeader, statusLabel;
    juce::TextEditor searchEditor;
    std::array<juce::TextButton, 6> roleChips;
    juce::TextButton playAlbumButton{"PLAY ALBUM"}, addToCompareButton{"ADD TO COMPARE"}, removeButton{"REMOVE"},
        clearQueueButton{"CLEAR QUEUE"}, reloadButton{"RELOAD"}, closeButton{"CLOSE"};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ReferenceConsole)
};
} // namespace lumentide::ui

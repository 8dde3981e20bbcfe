#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace lumentide::ui
{
class AudioDeviceModel;
class TransportModel;

// The navigation column: library search, browse entries, quick-filter tiles, the selected output,
// the music sources and a small now-playing card. Every click becomes an action code for its owner.
// The main window keeps it hidden with empty bounds; it works at any size it is given.
class Sidebar : public juce::Component, public juce::ChangeListener
{
public:
    // Item ids of the hit test.
    static constexpr int noItem = -1;
    static constexpr int browseItem = 100; // + row 0..7
    static constexpr int tileItem = 200;   // + tile 0..3
    static constexpr int outputItem = 300;
    static constexpr int sourceItem = 400; // + row 0..3
    static constexpr int nowPlayingItem = 500;

    std::function<void(int)> onAction;
    std::function<void(const juce::String&)> onSearch;

    Sidebar(TransportModel& transport, AudioDeviceModel& devices);
    ~Sidebar() override;

    int itemAt(float x, float y) const;
    // The action code an item sends, or -1 for an item that sends none.
    static int actionForItem(int item);
    // Whether quick-filter tile 0..3 (Hi-Res, PCM, DSD, Reference) describes what plays.
    bool isTileActive(int tile) const;

    struct SourceLabel
    {
        juce::String name, subtitle;
    };
    // Source row 0..3 (library, two drives, network) as last read.
    const SourceLabel& sourceLabel(int row) const { return sources[static_cast<size_t>(row)]; }
    // Reads the drive folders and the first saved share again.
    void refreshSources();

    // Gives the search field keyboard focus with its text selected.
    void focusSearch();
    juce::TextEditor& getSearchEditor() { return searchEditor; }
    int getHoveredItem() const { return hoveredItem; }

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override { repaint(); }

private:
    struct Geometry;
    void paintSearchRow(juce::Graphics& g, const Geometry& m) const;
    void paintBrowseRows(juce::Graphics& g, const Geometry& m) const;
    void paintTiles(juce::Graphics& g, const Geometry& m) const;
    void paintOutputCard(juce::Graphics& g, const Geometry& m) const;
    void paintSources(juce::Graphics& g, const Geometry& m) const;
    void paintNowPlaying(juce::Graphics& g, const Geometry& m) const;

    TransportModel& transport;
    AudioDeviceModel& devices;
    int hoveredItem = noItem;
    juce::TextEditor searchEditor;
    std::array<SourceLabel, 4> sources;

    JUCE_DECLARE_NON_COPYABLE(Sidebar)
};
} // namespace lumentide::ui

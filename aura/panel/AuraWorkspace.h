#pragma once

#include "aura/analysis/ChannelMeasurement.h"
#include "platform/ui/FrameTimer.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lumentide::ui
{
class TransportModel;

// The AURA panel: capture device choice, microphone validation, room measurement and correction,
// with the workflow state behind them. The transport page and the inspector each own one; they
// share nothing but the playback model. Message thread, except the two capture callbacks, which run
// on the capture device's thread.
class AuraWorkspace : public juce::Component, public platform::FrameTimer, public juce::AudioIODeviceCallback
{
public:
    using ChannelMeasurement = lumentide::ui::ChannelMeasurement;

    enum SessionState : int
    {
        Waiting = 0,
        CalibratingMic = 1,
        MeasuringRoom = 2,
        MicProfileReady = 3,
        RoomMeasurementFailed = 4,
        Watching = 5,
        CorrectionAuthorized = 6,
        AuraLive = 7
    };

    // Everything the live views show, gathered once per refresh. Plain value; copied into the views.
    struct TelemetrySnapshot
    {
        bool correctionLive = false;
        bool profileArmed = false;
        bool firEngaged = false;
        double roomLock = 0.0;
        double micTrust = 0.0;
        double correctionAuthority = 0.0;
        double measurementConfidence = 0.0;
        double geometryConfidence = 0.0;
        double repeatability = 0.0;
        double snrDb = 0.0;
        double latencyMs = 0.0;
        double updateRate = 0.0;
        double rt60Low = 0.0, rt60Mid = 0.0, rt60High = 0.0, rt60Broad = 0.0;
        double decayConfidence = 0.0;
        double liveRt60Low = 0.0, liveRt60Mid = 0.0, liveRt60High = 0.0;
        double liveDecayConfidence = 0.0;
        double roomMusicSeparation = 0.0;
        juce::String liveDecayState{"BASELINE"};
        double peakDb = -120.0, rmsDb = -120.0;
        double transientCrest = 0.0, airRatio = 0.0;
        std::array<float, 12> bandLevelsDb{};
        std::array<double, 4> pointHz{};
        std::array<double, 4> leftCorrectionDb{}, rightCorrectionDb{};
        std::array<double, 4> leftFirDb{}, rightFirDb{};
        std::array<double, 4> pointEnergy{};
        juce::String stateTitle{"WAITING"};
        juce::String stateMessage{"Calibrate microphone and measure room"};
        juce::String protectionText{"SAFE / MONITORING"};
    };

    // The panels a click can enlarge.
    enum DetailSection : int
    {
        State = 0,
        LiveIntelligence = 1,
        ActiveCorrection = 2,
        MusicProtection = 3,
        MeasurementConfidence = 4,
        RoomTwin = 5
    };

    // The microphone validation wizard and the detail popups, each shown in a window of its own.
    struct MicValidationSnapshot;
    class MicValidationPopupContent;
    struct DetailSnapshot;
    class DetailPopupContent;

    // The top-down room drawing. The workspace writes its fields and repaints it.
    class RoomTwinView : public juce::Component
    {
    public:
        struct Marker
        {
            float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
            float strength = 0.0f;
            juce::String label;
        };

        // One of the four figure cells above the plan.
        struct FigureCell
        {
            juce::String title, value;
            juce::Colour colour;
        };

        // Where the parts of the drawing go for a view size.
        struct Geometry
        {
            float headerHeight = 0.0f;
            juce::Rectangle<float> room, strip, plan;
            float bandTop = 0.0f, bandHeight = 0.0f;
            juce::Point<float> at(float fx, float fy) const;
        };

        void paint(juce::Graphics& g) override;
        void mouseUp(const juce::MouseEvent&) override;
        void setMarkers(std::vector<Marker> newMarkers);

        std::array<FigureCell, 4> figureCells() const;
        static juce::String sideWord(double deltaMetres);
        // The boundary text of one side, or empty below an influence of 0.18.
        static juce::String boundaryText(const juce::String& side, double influence);
        bool ringsShown() const { return liveField && liveEnergy > 0.01f; }
        float ringOpacity(int ring) const;
        float ringRadius(int ring) const;

        // What the live fields change in the drawing: the field's name and, while they show, the rings.
        struct LiveLook
        {
            bool field = false, rings = false;
            std::array<float, 5> radius{}, opacity{};

            bool operator==(const LiveLook&) const = default;
        };
        LiveLook liveLook() const;
        static Geometry geometryFor(float w, float h);

        std::function<void()> onClick;
        std::vector<Marker> markers;
        float listenerX = 0.5f, listenerY = 0.72f;
        float liveEnergy = 0.0f;
        float liveAuthority = 0.0f;
        bool liveField = false;
        float phase = 0.0f;
        double directPathDeltaMetres = 0.0;
        bool geometryResolved = false;
        double timingConsensus = 0.0;
        double timingSpreadCm = 0.0;
        double leftBoundaryInfluence = 0.0, rightBoundaryInfluence = 0.0;
        double leftReflectionDelayMs = 0.0, rightReflectionDelayMs = 0.0;
        double geometryConfidence = 0.0;
    };

    // The live telemetry column: panels drawn from the latest snapshot and the two histories.
    class LiveTelemetryView : public juce::Component
    {
    public:
        static constexpr int historyLength = 72;

        struct Layout
        {
            bool drawn = false, compact = false;
            std::array<juce::Rectangle<float>, 5> panels;
            std::array<bool, 5> shown{};
        };

        struct Tile
        {
            juce::String label, value, status;
            juce::Colour colour;
            double bar = 0.0;

            bool operator==(const Tile&) const = default;
        };

        struct CorrectionRow
        {
            juce::String frequency, firText, status;
            juce::Colour statusColour;
            double energy = 0.0;
            float markerFraction = 0.0f; // where the FIR marker sits along the energy bar

            bool operator==(const CorrectionRow&) const = default;
        };

        // What the view draws from: the snapshot and both histories, oldest entry first.
        struct Look
        {
            TelemetrySnapshot snapshot;
            std::array<float, historyLength> level{}, activity{};
        };

        ~LiveTelemetryView() override;
        void paint(juce::Graphics& g) override;
        void mouseUp(const juce::MouseEvent& e) override;

        static Layout layoutFor(float w, float h);
        // The correction point with the most energy; the lower index on equal energies.
        int strongestPoint() const;
        std::array<Tile, 5> intelligenceTiles() const;
        static int strongestPoint(const TelemetrySnapshot& s);
        static std::array<Tile, 5> intelligenceTiles(const TelemetrySnapshot& s);
        std::array<CorrectionRow, 4> correctionRows() const;
        static std::array<CorrectionRow, 4> correctionRows(const TelemetrySnapshot& s);
        static float firMarkerFraction(double leftDb, double rightDb);
        // The AURA STATE badge and its colour.
        std::pair<juce::String, juce::Colour> stateBadge() const;
        juce::String summaryLine() const;
        static juce::String summaryLine(const TelemetrySnapshot& s);
        // The five MUSIC PROTECTION badges as (label, value).
        std::array<std::pair<juce::String, juce::String>, 5> protectionBadges() const;
        static std::array<std::pair<juce::String, juce::String>, 5> protectionBadges(const TelemetrySnapshot& s);
        // The CONF line of the decay evidence and its colour.
        std::pair<juce::String, juce::Colour> liveConfidenceLine() const;
        // The section under a point, or -1.
        int sectionAt(juce::Point<int> p) const;
        // Writes one refresh: the snapshot and the next entry of both histories.
        void push(const TelemetrySnapshot& s);
        // The next entry of both histories alone, as a refresh with this level and these energies writes it.
        void pushTrace(double peakDb, const std::array<double, 4>& pointEnergy);
        // Pushes one refresh and repaints only the parts whose drawing it changed.
        void show(const TelemetrySnapshot& s);
        // Takes the snapshot without a history entry, repainting what it changed.
        void showSnapshot(const TelemetrySnapshot& s);
        Look look() const;
        // The parts of the view, at its size, whose pixels differ between two looks.
        juce::RectangleList<int> changedAreas(const Look& before, const Look& after) const;

        std::function<void(DetailSection)> onSectionClicked;
        TelemetrySnapshot snapshot;
        std::array<float, historyLength> levelHistory{};
        std::array<float, historyLength> activityHistory{};
        int historyIndex = 0;
        std::array<juce::Rectangle<int>, 5> sectionBounds{};

    private:
        void take(const TelemetrySnapshot& s, bool historyEntry);
        void paintState(juce::Graphics& g, juce::Rectangle<float> area) const;
        void paintIntelligence(juce::Graphics& g, juce::Rectangle<float> area, bool compact) const;
        void paintCorrection(juce::Graphics& g, juce::Rectangle<float> area) const;
        void paintProtection(juce::Graphics& g, juce::Rectangle<float> area) const;
        void paintConfidence(juce::Graphics& g, juce::Rectangle<float> area) const;
    };

    explicit AuraWorkspace(TransportModel& transport);
    ~AuraWorkspace() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                          float* const* outputChannelData, int numOutputChannels, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override {}
    void audioDeviceError(const juce::String&) override {}

    void microphoneSelectionChanged();
    void toggleHidden();

    // Capture: listing, opening and recording the microphone.
    void scanMicrophones();
    bool openMicrophone();
    void closeMicrophone();
    void chooseCalibrationFile();
    void importCalibrationFile(const juce::FileChooser& chooser);
    void importCalibrationFile(const juce::File& file);

    // Microphone validation.
    void validateButtonClicked();
    void startMicrophoneValidation();
    void finishMicrophoneCalibration();

    // Popups. Each runs in a dialog that owns it and polls this workspace through a weak reference.
    void openMicValidationWizard();
    MicValidationSnapshot buildMicValidationSnapshot() const;
    void openDetailPopup(DetailSection section);
    DetailSnapshot buildDetailSnapshot() const;
    // The panel enlarged at scale 2, or a null image while the panel has no area.
    juce::Image detailPicture(DetailSection section);
    // The popups the open functions launch, sized, with their weak sources.
    std::unique_ptr<MicValidationPopupContent> makeMicValidationWizard();
    std::unique_ptr<DetailPopupContent> makeDetailPopup(DetailSection section);

    // Sweep files; the full path, or empty on failure.
    juce::String writeMicValidationSweep(double levelDb);
    juce::String writeRoomMeasurementSweep();

    // The capture since the last open, read while no callback is registered.
    ChannelMeasurement analyseCapture(double sweepStartSeconds, double sweepSeconds, double leadSeconds = 0.0) const;
    // How late the signal whose first sweep starts at the given second arrived in the capture (the
    // capture opens before the sweep file is written and loaded); empty when no sweep is found.
    std::optional<double> captureLead(double firstSweepStartSeconds, double sweepSeconds) const;

    // State and display.
    void updateArmedState();
    // One refresh of the live view: status line, decision, telemetry (with a history entry) and twin.
    void refreshLiveState();
    // A tick while the panel is not on screen: only what gathers tick by tick (the histories and the
    // twin's phase) moves; the rest waits for showLiveState.
    void followLiveStateHidden();
    // Brings a view left behind while hidden up to date, without a history entry; nothing when current.
    void showLiveState();
    // The panel and every parent visible (a minimised window still counts).
    bool onScreen() const;
    TelemetrySnapshot buildTelemetrySnapshot() const;
    // The four correction points: the measured room's strongest cuts, else the defaults.
    std::array<double, 4> livePointHz() const;
    static std::array<double, 4> pointEnergies(const std::array<float, 12>& bandLevelsDb,
                                               const std::array<double, 4>& pointHz);
    // The weighted mean decay time of both room channels over the decay bands first..last.
    double regionRt60(int firstBand, int lastBand) const;
    // Appends the (frequency, correction) pairs that cut by more than 0.1 dB.
    static void collectCutPoints(const ChannelMeasurement& channel, std::vector<std::pair<double, double>>& cuts);
    // The snapshot's title for a state.
    static juce::String stateTitle(SessionState s);
    // The line the state shows ("AURA STATE  |  " and the state's text).
    juce::String stateLine() const;
    static juce::String stateText(SessionState s);
    // What the live decision line says for the current state.
    juce::String stateMessage() const;
    // The workflow message of the last step (empty once a new step began without one).
    juce::String workflowMessage() const { return workflowText; }
    // A validation or a room measurement is running; the page keeps the panel on screen meanwhile.
    bool isMeasuring() const { return state == CalibratingMic || state == MeasuringRoom; }

    // ---- members, in declaration order ---------------------------------------------------------
    TransportModel& transport;
    RoomTwinView roomTwin;
    juce::Label titleLabel;
    juce::Label subtitleLabel;
    juce::Label statusLabel;
    juce::Label decisionLabel;
    LiveTelemetryView telemetryView;
    juce::ComboBox microphoneBox;
    juce::TextButton scanButton{"SCAN MICS"};
    juce::TextButton loadProfileButton{"LOAD MIC PROFILE"};
    juce::TextButton validateButton{"VALIDATE MIC"};
    juce::TextButton measureButton{"MEASURE ROOM"};
    juce::TextButton naturalButton{"NATURAL"};
    juce::TextButton supremeButton{"SUPREME"};
    juce::TextButton hideButton{"HIDE PANEL"};
    std::unique_ptr<juce::FileChooser> calibrationChooser;
    juce::AudioDeviceManager scanDeviceManager;
    juce::AudioDeviceManager captureDeviceManager;
    juce::String calibrationText{"No calibration loaded"};
    juce::String selectedDeviceType;
    juce::String selectedDeviceName;
    juce::StringArray deviceTypeNames, deviceNames;
    std::vector<float> captureBuffer;
    std::atomic<size_t> captureWritePosition{0}; // written by the capture callback
    std::atomic<bool> capturing{false};
    std::atomic<double> captureSampleRate{48000.0}; // written when the capture device starts
    // Block levels written by the capture callback, read by the live watch.
    std::atomic<double> lowBandRms{0.0}, midBandRms{0.0}, highBandRms{0.0}, fullBandRms{0.0};
    double lowSplitState = 0.0, highSplitState = 0.0; // capture callback only
    bool liveWatchEnabled = false, decayEventActive = false;
    double decayEventStartMs = 0.0;
    double lastLiveLevelDb = -120.0;
    std::vector<double> decayTimeAxis;
    std::array<std::vector<double>, 3> bandDecayLevelsDb;
    double liveDecayLowSec = 0.0, liveDecayMidSec = 0.0, liveDecayHighSec = 0.0;
    double liveDecayConfidence = 0.0, liveEventConfidence = 0.0;
    juce::String liveDecayLabel{"BASELINE"};
    double captureStartMs = 0.0;
    double installedFirSampleRate = 0.0;
    std::vector<float> installedFirLeft, installedFirRight;
    double verifyErrorLeftDb = 0.0, verifyErrorRightDb = 0.0;
    bool firVerified = false;
    double lastTimerTickMs = 0.0;
    double timerRateHz = 10.0;
    int validationAttempt = 0;
    double probeLevelDb = -30.0;
    ChannelMeasurement micMeasurement;
    ChannelMeasurement roomLeft, roomRight;
    bool micReady = false;
    bool calibrationFileLoaded = false;
    double profileTrust = 0.0;
    bool roomMeasured = false;
    double repeatability = 0.0, measurementConfidence = 0.0, correctionAuthority = 0.0;
    bool geometryResolved = false;
    double directPathDeltaMetres = 0.0, timingConsensus = 0.0, timingSpreadCm = 0.0, geometryConfidence = 0.0,
           leftBoundaryInfluence = 0.0, rightBoundaryInfluence = 0.0, decayConfidence = 0.0;
    bool modeSupreme = false;
    bool panelHidden = false;
    SessionState state = Waiting;
    std::vector<RoomTwinView::Marker> reflectionMarkers;
    // The listening mode to restore once a sweep is over; -1 while no sweep holds the player.
    int modeBeforeSweep = -1;
    // The listener's queue entry, position and play state as they were before the sweep stopped them.
    int listenerIndex = -1;
    double listenerSeconds = 0.0;
    bool listenerPlaying = false;

    // The message a workflow step wrote last; the status line keeps it beside the state.
    juce::String workflowText;

    // ---- room measurement, correction, live decay watch and profiles ---------------------------
    void startRoomMeasurement();
    void finishRoomMeasurement();
    // Sets correctionAuthority; returns the evidence base.
    double updateCorrectionAuthority();
    // Designs both room curves with the current authority and mode.
    void designRoomCurves();
    bool verifyAndInstallCorrection();
    void updateRoomGeometry();
    // One live decay tick from the player's meter; observeLiveLevel is the same with the level given.
    void observeLiveDecay();
    void observeLiveLevel(double levelDb, bool playing, double nowMs);
    // Reopens the microphone for the live decay watch after a measurement or a restored room.
    void startLiveWatch();
    // Switches NATURAL/SUPREME, redesigning and reinstalling the correction when a room is measured.
    void setCorrectionMode(bool supreme);
    // Records the listener's queue entry, position and play state, then stops the player for a sweep.
    void holdListener();
    // Re-installs the correction when the output runs at another rate than it was designed for.
    void reinstallAfterRateChange();
    juce::File micProfileFile() const;
    juce::File roomProfileFile() const;
    void saveMicProfile(const ChannelMeasurement& record, const juce::String& sweepPath);
    bool loadMicProfile();
    void saveRoomProfile();
    bool loadRoomProfile();
    // The listener's place in the room twin, in its unit coordinates.
    double listenerX = 0.5, listenerY = 0.72;
    // The validation sweep last played, recorded in the microphone profile.
    juce::String micSweepPath;
    // Counts measurements and restored rooms, so a failed re-installation is retried only for a new one.
    int roomGeneration = 0;
    // The output rate, mode and room of the last failed re-installation after a rate change.
    double failedInstallRate = 0.0;
    bool failedInstallSupreme = false;
    int failedInstallGeneration = -1;

private:
    void setWorkflowMessage(const juce::String& text);
    void showStatusLine();
    // Stops the capture and closes its device (the callback is gone when it returns).
    void releaseCapture();
    // Plays a sweep file through the player in DIRECT, keeping the listener's programme and mode.
    bool playSweep(const juce::String& path);
    // Puts back the listening mode a sweep replaced.
    void restoreListeningMode();

    // Delayed retries hold this weakly.
    std::shared_ptr<int> aliveToken = std::make_shared<int>(0);

    // The live view's words and snapshot wait while the panel is hidden.
    bool liveViewBehind = false;
    void visibilityChanged() override;
    // Hears when the panel or a page holding it is shown or hidden.
    struct ShownWatcher final : juce::ComponentMovementWatcher
    {
        explicit ShownWatcher(AuraWorkspace& owner) : juce::ComponentMovementWatcher(&owner), owner(owner) {}
        void componentMovedOrResized(bool, bool) override {}
        void componentPeerChanged() override {}
        void componentVisibilityChanged() override { owner.showLiveState(); }
        AuraWorkspace& owner;
    };
    ShownWatcher shownWatcher{*this};
    // The status line and the decision, as now; returns the snapshot they came from.
    TelemetrySnapshot showLiveWords();
    // Moves what gathers tick by tick in the room twin: its rings' energy, authority and phase.
    void moveRoomTwin(const std::array<double, 4>& pointEnergy, double authority, bool live);

    JUCE_DECLARE_NON_COPYABLE(AuraWorkspace)
};
} // namespace lumentide::ui

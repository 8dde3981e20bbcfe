#pragma once

#include "engines/ListeningModeEngines.h"
#include "link/LinkNode.h"
#include "platform/ui/FrameTimer.h"
#include "playback/output/AsioDopEngine.h"
#include "playback/output/AsioPcmEngine.h"
#include "playback/catalogue/AudioDeviceModel.h"
#include "playback/decoding/DsdToPcm.h"
#include "playback/model/AtomicString.h"
#include "playback/model/ListeningHistoryFile.h"
#include "playback/model/ListeningHistoryWorker.h"
#include "playback/model/PlaybackTypes.h"
#include "playback/prefetch/TrackPreloadService.h"
#include "playback/output/WasapiDuplexEngine.h"
#include "platform/nas/ShareAsk.h"
#include "platform/text/StringHash.h"
#include "radio/session/RadioHostSession.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace lumentide::ui
{
// The one playback model of the player. Its engines reserve their rings only when an output or a
// stream opens, so building it costs little. Operations run on the message thread except the Link
// callbacks, which run where their table says; every change reaches the views as a coalesced
// change message.
class TransportModel : public juce::ChangeBroadcaster, public platform::FrameTimer
{
public:
    struct RadioPlaybackCandidate
    {
        juce::String url;
        juce::String codec;
        int bitrateKbps = 0;
    };

    enum RadioQualityPolicy : int
    {
        AutoBest = 0,
        LosslessNative = 1,
        Compatibility = 2
    };

    using HistoryEntry = ListeningHistoryEntry;

    struct AlbumListeningStats
    {
        int32_t sessions = 0;
        int32_t trackStarts = 0;
        double seconds = 0.0;
        int64_t lastPlayedMs = 0;
    };

    TransportModel();
    ~TransportModel() override;
    TransportModel(const TransportModel&) = delete;
    TransportModel& operator=(const TransportModel&) = delete;

    // Path of the queue entry at currentIndex, or empty.
    juce::String currentTrackPath() const;

    // Transport commands.
    void stop();
    void seek(double fraction);
    int nextIndex(bool forward);
    bool previous();
    bool next();
    void toggleShuffle();
    void cycleRepeatMode();
    void selectOutputDevice(const AudioDeviceModel::OutputDevice& output) { selectOutputDevice(output.id); }
    void selectOutputDevice(const juce::String& outputId);
    bool installRoomFirProfile(const std::vector<float>& left, const std::vector<float>& right);
    void resumeSuspendedPlayback();
    // A follower's room DSD, handed from the DoP output to the local PCM path and its DSP; the
    // pump tops the PCM path up (message and Link receive threads), the clear tears it down.
    bool engageRoomDsdLocalDsp(int newMode);
    void pumpRoomDsdLocalDsp();
    void clearRoomDsdLocalDsp();
    bool startRoomSession();
    void prepareWaveform(const juce::String& path);
    void writeWaveformCache(const juce::String& trackPath, const std::vector<float>& levels);

    // State queries (message thread; isPlaying and the radio queries from any thread).
    using LiveStreamSnapshot = app::WasapiDuplexEngine::LiveSnapshot;
    bool hasTrack() const;
    double positionSeconds() const;
    double lengthSeconds() const;
    double progressFraction() const;
    uint32_t sourceSampleRate() const;
    uint16_t sourceBitsPerSample() const;
    uint16_t sourceChannelCount() const;
    bool isDsdSource() const;
    // The loaded track's format and length from one record (the room programme's on a follower).
    using SourceFormat = app::WasapiDuplexEngine::SourceFormat;
    SourceFormat loadedFormat() const;
    bool isRadioActive() const;
    bool isPlaying() const;
    bool isOutputActive() const;
    bool isNativeDopActive() const;
    bool isExclusiveOutput() const;
    double outputSampleRate() const;
    uint64_t xrunCount() const;
    uint64_t dspLateCount() const;
    // The listening mode the player renders with (the last one asked for).
    int32_t playbackMode() const;
    // The playing engine's worst DSP time and callback jitter: the ASIO PCM engine's when it is
    // open, else the render path's.
    uint64_t worstDspMicros() const;
    uint64_t worstJitterMicros() const;
    LiveStreamSnapshot liveStreamSnapshot() const;
    std::vector<float> waveformOverview() const;
    MeterSnapshot meterSnapshot() const;
    juce::String getRadioTitle() const;
    juce::String getRadioNowPlayingArtist() const;
    juce::String getRadioNowPlayingTitle() const;
    juce::String getRadioStationId() const;
    juce::String getRadioStationName() const;
    juce::String getRadioCountry() const;
    juce::String getRadioCodec() const;
    juce::String getRadioDecoderText() const;
    juce::String getRadioStreamUrl() const;
    int getRadioBitrateKbps() const;
    // Why the last station ended on its own (empty while one plays, after a stop and before any):
    // the decoder's failure text, or "Stream ended" when its stream closed after playing.
    juce::String getRadioFailure() const;

    // What the now-playing views read besides the queries above (message thread).
    bool isNetworkTrack() const { return trackIsNetwork; }
    // The current queue entry did not load: nothing is loaded, the views name that entry, and PLAY
    // tries it again.
    bool currentTrackFailed() const;
    // A track the now-playing views name: the one loaded, or the current entry that did not load.
    bool showsTrack() const { return hasTrack() || currentTrackFailed() || waitsOnShare(); }
    juce::Image artworkImage() const { return artwork; }
    int queueSize() const { return queue.size(); }
    int currentQueueIndex() const { return currentIndex; }
    // The track-list overlay marks the entry it is about to load.
    void setCurrentQueueIndex(int index) { currentIndex = index; }
    // The entry's path, or empty outside the queue.
    juce::String queueEntryPath(int index) const;
    // The entry's file name without folder and extension, or empty outside the queue.
    juce::String queueEntryName(int index) const;
    // Names the path that plays: the room stream, the radio codec, or the engine of the loaded file.
    juce::String engineLabel() const;
    // The running output's buffer, its callback timing misses and its blocks filled without data.
    uint32_t bufferFrames() const;
    uint64_t timingMissCount() const;
    uint64_t starveCount() const;
    bool isAsioPcmOpen() const;
    // The ASIO PCM driver has called back since the device opened.
    bool isAsioPcmRunning() const;

    bool playRadio(juce::String stationId, juce::String name, juce::String url, juce::String country,
                   juce::String codec, int bitrateKbps, std::vector<RadioPlaybackCandidate> candidates,
                   RadioQualityPolicy policy);
    void stopRadio();
    void setRadioArtwork(const juce::Image& image);
    void stopRoomWorker();
    void setPlaybackMode(int newMode);
    // Queue and album context.
    void buildQueue(const juce::StringArray& paths);
    bool playFolder(const juce::String& folder, int index);
    // playFolder with the folder's queue as `listing` gives it, asked for only when the queue is built;
    // `done` hears whether the track loaded, however late.
    bool playFolderQueue(const juce::String& folder, int index, const std::function<juce::StringArray()>& listing,
                         std::function<void(bool loaded)> done = {});
    // How a folder play ended: the track loaded; the folder or the track is not there; the track is
    // not in the folder's queue; its load failed (told); its share did not answer (told).
    enum class FolderPlay
    {
        played,
        offline,
        notFound,
        failed,
        silent
    };
    // playFolder from a track of the folder (its first entry when `track` is empty), at `seconds` into
    // it: the seek rides the load, as a proportion of the track's length. A folder on a share is looked
    // for and listed on a worker, within the share's silence bound; a later load drops the request.
    // `done` (message thread) hears how it ended; a local folder ends before this returns.
    void playFolderFrom(const juce::String& folder, const juce::String& track, double seconds,
                        std::function<void(FolderPlay)> done);
    bool playQueue(const juce::StringArray& files, int index);
    void setAlbumContext(const juce::String& folder, const juce::Image& cover, bool isNetwork);
    void findFolderArtwork(const juce::String& trackPath);
    void queueNextForPrefetch();
    static void collectPlayableFiles(const juce::String& folder, bool recursive, juce::StringArray& out);
    // Queue order: platform::sortTrackEntries with names upper-cased (by parent folder, two equal but
    // for case each whole, then by file name); playFolder's index counts in it.
    static void sortQueueOrder(juce::StringArray& paths);
    // The queue playFolder builds for a folder, for callers that look a track's index up in it.
    static juce::StringArray folderQueue(const juce::String& folder);
    // The queue buildQueue makes of the paths, appended to `out`, and the index it starts at (-1 for
    // none). Any thread.
    static int queueOf(const juce::StringArray& paths, juce::StringArray& out);
    static juce::StringArray artworkFileStems(const juce::String& stem);
    static bool isPlayableExtension(const juce::String& path);

    // Loading and output start. A track on a share is opened on a worker once the share has answered
    // (within platform::shareAnswerLimitMs): true then means the load goes on, and it is told if it
    // fails.
    bool loadFile(const juce::String& path, bool autoPlay);
    // A load of a track on a share waits for the share's answer (any thread). Meanwhile the track asked
    // for is named and nothing is shown loaded: the source the player still holds (kept for a switch
    // of streams in the running output) is the track before.
    bool waitsOnShare() const { return waitingOnShare.load(); }
    // The loaded track's stream has waited on its share past platform::shareAnswerLimitMs since the
    // share last answered: it goes on where it stood once the share answers. Message thread.
    bool streamWaitsOnShare() const;
    // The track waiting on its share plays once it is loaded (PLAY was asked meanwhile). Message thread.
    bool playsOnceLoaded() const { return shareLoad.has_value() && shareLoad->autoPlay; }
    bool startOutputForLoadedSource();
    void togglePlayPause();
    void chooseAndLoadFile();
    // The chooser's result: its queue is built (on a worker for what lies on a share) and played.
    void playChosen(const juce::StringArray& chosen);
    void onDistributedRemoteCommand(const distributed::RemoteCommand& command);

    // Reads the history now, in place of what it held (a read under way is dropped).
    void loadListeningHistory();
    // The start's read: a large file is read on a thread of its own and taken in when it is done, the
    // plays counted meanwhile counted into it.
    void startListeningHistoryRead();
    // Takes in a read that is done (`wait`: waits for one under way); nothing when none is.
    void takeListeningHistoryRead(bool wait);
    bool listeningHistoryReading() const { return historyWorker.reading(); }
    // Saves now (after a read or save under way has ended), as the destructor does.
    void saveListeningHistory();
    // The timed save: the file is written on a thread of its own from a copy of the history.
    void saveListeningHistoryInBackground();
    // Takes in how a background save went (`wait`: waits for one under way).
    void takeListeningHistorySave(bool wait);
    void tickListeningHistory(bool playing);
    // Any thread.
    AlbumListeningStats albumListeningStats(const juce::String& albumFolder) const;
    // "ListeningHistory.xml" in "LibraryIndex"; creates the folder.
    static juce::File listeningHistoryFile();

    // Link handlers (threads as the callback table says).
    void onDistributedPreparePcm(const distributed::PreparePcm& message);
    void onDistributedPrepareDsd(const distributed::PrepareDsd& message);
    void onDistributedPcmBlock(uint64_t position, const float* interleavedStereo, uint32_t frames);
    void onDistributedDsdBlock(uint64_t position, const uint8_t* left, const uint8_t* right, uint32_t bytes);
    void onDistributedPlayAt(const distributed::PlayAt& message);
    void onDistributedGroupEnded();
    void onDistributedProgrammeState(const distributed::ProgrammeState& state);
    void onDistributedCoverArt(const juce::MemoryBlock& bytes);
    void onDistributedWaveformPreview();
    void onDistributedPathRequest(unsigned char requestedMode);
    void onDistributedMembershipChanged();

    // What proves the DSD payload arrives unaltered, for the output dock (message thread).
    struct TransportEvidence
    {
        bool dsdPayloadPath = false; // native DoP runs and the source is DSD
        bool roomActive = false;     // this player follows a leader or leads followers
        bool payloadHashed = false;  // SHA-256 digests of both channel payloads exist
        bool peersAnswered = false;  // the other end has checked the digests
        bool hashesMatch = false;    // and they all matched
        int32_t dsdRate = 0;         // the DoP engine's DSD rate; 0 while it is not active
        uint64_t generation = 0;     // the payload's room session; 0 when none
        juce::String hashText;       // 16 upper-case hex digits per channel, "L/R"; empty unless hashed

        bool operator==(const TransportEvidence&) const = default;
    };
    TransportEvidence transportEvidence() const;
    // The room as the Link node sees it (message thread).
    bool isLinkFollower() const { return isFollower(); }
    uint64_t linkFollowerCount() const { return linkNode.followerCount.load(); }
    juce::String roomStateText() const;
    // The Link clock's round trip in milliseconds; 0 when there is none.
    double roomRoundTripMs() const;
    // The DAC clock as the native DoP output observes it; false while that output is not active.
    bool dacClockSnapshot(app::ClockObserver::Snapshot& out) const;
    // The output's DAC clock as the dock shows it: native DoP's, else ASIO PCM's while it is open.
    bool outputClockSnapshot(app::ClockObserver::Snapshot& out) const;
    // The DAC clock a leader's programme carries to its followers' servos: ASIO PCM's while it leads
    // a live stream, else native DoP's; false when neither.
    bool programmeClockSnapshot(app::ClockObserver::Snapshot& out) const;

    juce::String getStatusMessage() const { return statusMessage.get(); }
    juce::String getTitle() const { return title.get(); }
    juce::String getSourceName() const { return sourceName.get(); }

    // ---- room streams, programme and library for Link peers ----------------------------------------
    // The room button: joins a leader, or leaves the room this player is in.
    void toggleRoom();
    void leaveRoom();
    bool startRoomPcmSession();
    void startRoomSenderThread();
    void runRoomPcmSender();
    void stopRoomSession(bool resume);
    juce::String roomStatusLine() const;
    // SHA-256 of both channels of the DoP engine's payload from startByte to the shorter channel's end.
    bool hashRoomDsdPayload(uint64_t startByte, uint8_t leftOut[32], uint8_t rightOut[32]) const;
    bool startRoomDsdSession();
    void runRoomDsdSender(uint64_t firstByte, uint64_t endByte, uint32_t dsdRate);
    // Follower: Ready once the room DSD stream holds its lead and the clock is locked.
    void checkRoomDsdReady();
    // Leader: the programme, flags, cover and waveform to the followers; periodic sends give way.
    void broadcastProgramme(bool force);
    void onDistributedRadioPlay(const distributed::RadioPlay& request);
    // Message thread: a leader's cover becomes the artwork when it decodes within the pixel budget.
    bool acceptRoomCover(const juce::MemoryBlock& bytes);
    void onDistributedLibraryPlayTrack(const distributed::LibraryPlayTrack& request);
    // Room duties of the 50 ms timer: Ready checks, SYNCED and the leader's broadcasts.
    void roomTimerTick();
    void servoRoomClock();

    // Sends a change message each time a history read on its own thread has been taken in, so that
    // what showed the history before can show it again.
    juce::ChangeBroadcaster historyTakenIn;

    // ---- test hooks -------------------------------------------------------------------------------
    // Runs on the history's reading thread before it reads (tests hold the read there).
    static std::function<void()> historyReadGateForTesting;
    // The engine the next model creates (null restores the real one).
    static std::function<std::unique_ptr<TubeEngine>()> tubeEngineFactoryForTesting;
    // Called with the name of each step of the destructor as it runs.
    static std::function<void(const char*)> destructionTraceForTesting;
    const distributed::LinkNode::Callbacks& linkCallbacksForTesting() const { return linkNode.callbacksForTesting(); }
    std::atomic<uint32_t> postedForTesting{0}; // work items posted to the message thread so far

    // ---- members, in declaration order ------------------------------------------------------------
    std::unique_ptr<TubeEngine> tubeEngine;
    app::WasapiDuplexEngine player;
    app::AsioDopEngine dopEngine;
    app::AsioPcmEngine asioPcm;
    app::TrackPreloadService preloader;
    app::RadioHostSession radioSession;
    distributed::LinkNode linkNode;
    std::atomic<bool> roomWorkerStop{false};
    // The radio session's format callback starts and stops the worker as well as the message thread.
    std::recursive_mutex roomWorkerMutex;
    std::thread roomWorker;
    std::atomic<bool> roomReadySent{false};
    std::atomic<bool> roomSessionActive{false};
    std::atomic<uint64_t> roomSessionId{0};
    // The node's membership epoch as the room last took it up: at a membership change, or as a room
    // stream started for the followers the node had then (also on the radio session's thread).
    std::atomic<uint64_t> seenMembershipEpoch{0};
    uint64_t roomDsdBytesVerified = 0;
    uint64_t roomDsdPayloadBytes = 0;
    uint64_t roomDsdStartByte = 0;
    std::unique_ptr<codec::DsdStreamDecoder> roomDsdDecoder;
    // Held around every sequence of engine stops and starts on the message, Link and radio-session
    // threads, so two threads never close or open one device at once; taken before roomDsdLock, never
    // while joining the radio session (whose format callback takes it) nor across file decoding.
    juce::CriticalSection outputTransitionLock;
    void stopRadioForPrepare();
    juce::CriticalSection roomDsdLock;
    std::vector<uint8_t> roomDsdLeft, roomDsdRight;
    std::vector<float> roomPcmLeft, roomPcmRight;
    std::vector<float> roomPcmInterleaved;
    uint64_t roomDsdFramesPushed = 0;
    std::atomic<bool> roomDsdLocalDsp{false};
    juce::CriticalSection roomHashLock;
    std::array<uint8_t, 32> roomExpectedLeftDigest{}, roomExpectedRightDigest{};
    std::array<uint8_t, 32> roomComputedLeftDigest{}, roomComputedRightDigest{};
    uint64_t roomHashSpanBytes = 0;
    uint64_t roomPayloadSessionId = 0;
    bool roomDigestsPresent = false, roomDigestsChecked = false, roomDigestsMatch = false;
    double liveStreamBaseSeconds = 0.0;
    uint32_t dopProgrammeTicks = 0, pcmProgrammeTicks = 0;
    std::atomic<double> programmePosition{0.0}, programmeLength{0.0};
    std::atomic<uint32_t> programmeRate{0};
    std::atomic<uint16_t> programmeBits{0}, programmeChannels{0};
    std::atomic<bool> programmeIsDsd{false}, programmeIsPlaying{false}, programmeIsRadio{false},
        programmeReceived{false};
    std::atomic<double> programmeClockPpm{0.0};
    std::atomic<bool> programmeClockLocked{false};
    juce::CriticalSection programmeLock;
    MeterSnapshot programmeMeters;
    juce::String programmeEngineLabel;
    std::vector<float> programmeWaveform;
    juce::CriticalSection waveformLock;
    std::vector<float> liveWaveform;
    std::atomic<uint64_t> waveformGeneration{0};
    std::atomic<bool> waveformBuildRunning{false}; // cleared by the build thread
    std::thread waveformBuildThread;
    juce::String pendingWaveformPath;
    bool waveformBuildPending = false;
    juce::String captureTrackPath;
    bool captureActive = false;
    int32_t captureHighestBin = -1, captureLastPublishedBin = -1;
    std::vector<float> captureBins;
    juce::String lastWaveformPreviewKey, lastCoverArtKey;
    std::atomic<bool> radioMode{false};
    std::atomic<bool> radioLeadsRoom{false}; // fixed when a station starts: its format lock starts the room
    juce::CriticalSection radioLock;
    juce::String radioStationId, radioStationName, radioUrl, radioCountry, radioCodec, radioNowPlayingArtist,
        radioNowPlayingTitle, radioDecoderText;
    int32_t radioBitrateKbps = 0;
    juce::String radioStatus{"Radio ready"};
    juce::String radioFailure;
    juce::String radioQualityLabel{"AUTO BEST"};
    juce::String radioTitle{"LIVE RADIO"};
    juce::CriticalSection radioArtworkLock;
    juce::Image radioArtwork;
    uint32_t radioLockedRate = 0; // rate the output was opened for; session thread, reset while none runs
    AtomicString asioDriverName;  // empty when the selected output is not an ASIO driver
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::StringArray queue;
    juce::String queueFolder;
    int32_t currentIndex = -1;
    // The current entry when its load failed: nothing is loaded, and the panels name it. Message thread.
    juce::String failedTrackPath;
    bool shuffle = false;
    int32_t repeatMode = 0;
    std::mt19937 shuffleRandom;
    juce::Image artwork;
    juce::Image albumArtwork;
    // What a load does once it has ended: told whether the track loaded (message thread).
    using LoadDone = std::function<void(bool loaded)>;
    // The load waiting on a share's answer, and the count of loads asked for, which a later load or a
    // station raises: an answer for an earlier one is dropped (message thread). A room's programme
    // takes the player on a Link thread: it raises roomTakeovers, which a load waiting from before
    // cannot match, and the message thread drops that load.
    struct ShareLoad
    {
        juce::String path;
        bool autoPlay = false, inAlbum = false;
        LoadDone done;
        uint64_t token = 0;
        std::shared_ptr<platform::ShareAsk> ask;
        uint64_t takeovers = 0;
    };
    std::optional<ShareLoad> shareLoad;
    uint64_t loadToken = 0;
    std::atomic<bool> waitingOnShare{false}; // written on the message thread only
    std::atomic<uint64_t> roomTakeovers{0};
    // The waiting load, when this answer or bound is its own (message thread).
    bool isWaitingLoad(uint64_t token) const;
    // Drops the waiting load when a room took the player since it was asked (message thread).
    void dropTakenOverLoad();
    // What a play asked of a share before anything loads (a folder's listing, the chooser's files),
    // while it is asked (message thread).
    std::shared_ptr<platform::ShareAsk> listingAsk;
    // Runs `work` on a worker that asks a share, within the share's silence bound: what it returns
    // runs on the message thread unless a later load came first; `silent` runs there instead when
    // the share left it unanswered.
    void askShareWork(std::function<std::function<void(TransportModel&)>()> work,
                      std::function<void(TransportModel&)> silent);
    // A play the share did not answer for: told as a track that did not load is, with the name.
    void tellShareSilent(const juce::String& name);
    struct FolderListing
    {
        bool there = false; // the folder, and the track asked for, exist
        juce::StringArray queue;
    };
    void playListedFolder(const juce::String& folder, const juce::String& track, double seconds,
                          const FolderListing& listing, const std::function<void(FolderPlay)>& told);
    AtomicString albumFolder;
    bool albumIsNetwork = false;
    std::atomic<bool> trackIsNetwork{false}; // set by loadFile; the library's workers read it too
    AtomicString title{"No track loaded"};
    AtomicString sourceName{"Lumentide Library"};
    AtomicString statusMessage; // written by Link threads too, so replaced atomically
    double notifiedPosition = -1.0;
    bool notifiedPlaying = false;
    bool notifiedClockLocked = false; // message thread
    bool notifiedShareStall = false;  // message thread
    bool advancing = false;
    bool autoAdvanceArmed = false;
    int32_t endStallTicks = 0;
    int32_t prefetchIndex = -1;
    bool prefetchRequested = false;
    juce::CriticalSection historyLock;
    std::vector<HistoryEntry> history;
    // Each album's first place in `history`, so that a library's filters ask in constant time.
    platform::StringMap<size_t> historyPlaces;
    // Finds the album's place (history.size() when none); under historyLock.
    size_t historyPlaceOf(const juce::String& folder) const;
    AtomicString historyLastTrack, historyLastFolder;
    int64_t historyLastActivityMs = 0;
    double historyLastTickSeconds = 0.0;
    bool historyDirty = false;
    bool historyFailureTold = false; // a failed save was told; message thread
    int32_t historyTickCount = 0;
    // The most bytes the history file may hold, for its reader and its writer alike (tests make it
    // small); once the history has grown past it, it is not saved again in this run.
    juce::int64 historyByteBound = maxListeningHistoryBytes;
    bool historyPastBound = false;
    // The track the history's tick last saw, worked out once per track rather than at every tick:
    // the file's full path, its album folder, whether its start was counted, and the album's place
    // in `history` (taken under historyLock). Message thread.
    struct HistoryTrack
    {
        juce::String path, file, folder;
        bool startCounted = false;
        size_t entry = std::numeric_limits<size_t>::max();
    };
    HistoryTrack historyTrack;
    // What one counted tick changes in its album's entry, as the tick decided it.
    struct CountedTick
    {
        juce::String folder;
        bool trackStart = false, newSession = false;
        int64_t ms = 0;
        bool timed = false; // the seconds are added (a tick before counted time)
        double seconds = 0.0;
    };
    // Counts the tick into the album's entry (appended when new) and returns its place; `place` is a
    // guess. Under historyLock.
    size_t countTick(const CountedTick& tick, size_t place);
    // A copy of the history to write, unless there is nothing to save (clean and on disk, or past its
    // bound); the history then counts as saved.
    std::optional<std::vector<HistoryEntry>> historyToSave(const juce::File& file);
    // How a save went, told once per run when it failed.
    void tellHistorySave(const ListeningHistorySave& save, const juce::File& file);
    // A history file up to this size is read at once; a larger one on the worker's thread.
    static constexpr juce::int64 inlineHistoryReadBytes = 256 * 1024;
    ListeningHistoryWorker historyWorker;
    // The ticks counted while the start's read was under way, counted again into what it read.
    std::vector<CountedTick> historyTicksWhileReading;
    bool historySaveWanted = false; // a timed save fell due while a read or a save was under way
    bool suspendedForAura = false;
    int32_t suspendedIndex = -1;
    double suspendedSeconds = 0.0;
    bool suspendedWasPlaying = false;

    void timerCallback() override;

private:
    bool leadsFollowers() const;
    bool isFollower() const;
    void disarmDopStart();
    void pauseRoom(bool clearReadySent);
    void seekRunningPath(double seconds);
    void setRunningPathPlaying(bool shouldPlay);
    void rewindIfAtEnd();
    // The page's state for the track just loaded (waveform, change message); `playing` false when its
    // output or room did not start, and then nothing advances from it.
    void showLoadedTrack(const juce::String& path, bool network, bool playing);
    // After a load that failed: nothing plays and nothing advances.
    void holdStopped();
    // After the current entry failed to load: the outputs stop and the source before it goes, and
    // the entry is what the views show.
    void showFailedTrack(const juce::String& path, bool network, bool inAlbum);
    // Where a track lies: in the album context, on a share (or in an album the library read from one).
    struct TrackPlace
    {
        bool inAlbum = false, network = false;
    };
    TrackPlace placeOf(const juce::String& path) const;
    // loadFile, with what to do once the track is loaded (a seek), however late that is.
    bool loadTrack(const juce::String& path, bool autoPlay, LoadDone done);
    // The load's second half, with what was read of a file on a share (a local file is read here).
    bool takeTrack(const juce::String& path, bool autoPlay, TrackPlace place,
                   std::optional<app::WasapiDuplexEngine::PreparedSource> prepared, const LoadDone& done);
    // Asks the share for the track on a worker; the load goes on in shareAnswered, or fails in
    // shareUnanswered once the bound has passed.
    void askShare(const juce::String& path, bool autoPlay, bool inAlbum, LoadDone done);
    void shareAnswered(uint64_t token, app::WasapiDuplexEngine::PreparedSource prepared);
    void shareUnanswered(uint64_t token);
    // The waveform shown goes: it belongs to the track before.
    void forgetWaveform();
    // Drops the load waiting on a share: its answer, whenever it comes, is not taken.
    void dropShareLoad();
    // Direct DSD on the driver from the current track, false with the reason.
    bool startDirectDsd(const juce::String& driver, juce::String& error);
    // What a load stops first: the room, radio and native DoP.
    void stopWhatSounds();
    // Why a path is refused before it is decoded (a kind of file not played, a local file gone or no
    // longer a file); empty when it is not.
    static juce::String refusalOf(const juce::String& path, bool network);
    // The box of a load that failed: `statusMessage`, then the file's name.
    void tellFailedLoad(const juce::String& path) const;
    // The title, folder name and cover of a track that becomes the current one.
    void nameTrack(const juce::String& path, bool network, bool inAlbum);
    void stopWaveformCapture();
    void captureWaveformTick(double position, double length, bool playing);
    void buildWaveformLevels(juce::String trackPath, uint64_t generation);
    // Starts the build that was asked for while another ran, if its track is still current.
    void startPendingWaveformBuild();
    void clearLiveInput();
    distributed::LinkNode::Callbacks buildLinkCallbacks();
    void clearRoomStateForPrepare();
    // Runs the function on the message thread unless the model is gone by then.
    void post(std::function<void(TransportModel&)> work);
    // The same from a thread that may outlive the model: `alive` was taken while it lived.
    static void postWhileAlive(std::weak_ptr<int> alive, TransportModel* model,
                               std::function<void(TransportModel&)> work);
    bool asioDriverSelected() const;
    // The engine that answers the questions every output engine can answer, by what runs.
    const app::OutputEngineStatus& runningOutput() const;

    // The radio session's callbacks: decoder and format on the session thread, metadata on the
    // title thread.
    void onRadioMetadata(const std::wstring& artist, const std::wstring& streamTitle);
    void onRadioDecoder(const std::wstring& text);
    unsigned lockRadioFormat(const app::RadioStreamFormat& format);
    // The room side of the format lock while leading: the room stream for the station at this rate.
    bool startRoomRadioStream(uint32_t streamRate, long outputRate);
    // Stops the room worker and runs the body as the new one.
    void replaceRoomWorker(std::function<void()> body);
    // Message thread, posted when the session's chain ends on its own: radio ends as on a stop and
    // the reason takes the place of the station's state.
    void endRadioAfterSession();

    // Posted work holds this token weakly; the destructor drops it first.
    std::shared_ptr<int> aliveToken = std::make_shared<int>(0);
    // What posting threads copy: never written after construction, so a Link or build thread can take
    // it while the destructor drops the token.
    const std::weak_ptr<int> aliveWeak = aliveToken;
};

// "<pathKey>.txt" in the "WaveformCache" folder of the data folder; creates the folder.
juce::File waveformCacheFile(const juce::String& trackPath);
// The cached levels of a track, or an empty vector when there is no usable cache file.
std::vector<float> readWaveformCache(const juce::String& trackPath);
} // namespace lumentide::ui

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Link wire records: packed, little-endian (this host's order), each beginning with the 20-byte
// header. Lengths include the header.
namespace lumentide::distributed
{
constexpr uint32_t messageMagic = 0x4C544331; // "LTC1"
constexpr uint16_t messageVersion = 6;

enum MessageType : uint16_t
{
    Announce = 1,
    Join = 2,
    Accept = 3,
    Leave = 4,
    ClockRequest = 5,
    ClockResponse = 6,
    PreparePcmType = 7,
    PrepareDsdType = 8,
    Ready = 9,
    PlayAtType = 10,
    End = 11,
    PcmBlock = 12,
    DsdBlock = 13,
    ProgrammeStateType = 15,
    CoverArt = 16,
    PathRequest = 17,
    WaveformPreview = 18,
    FormatConfirm = 19,
    RemoteCommandType = 20,
    LibraryAlbumRequestType = 21,
    LibraryAlbumPageType = 22,
    LibraryTrackRequestType = 23,
    LibraryTrackPageType = 24,
    LibraryPlayTrackType = 25,
    RadioPlayType = 26,
    TransportFlags = 27
};

#pragma pack(push, 1)
struct MessageHeader
{
    uint32_t magic = messageMagic;
    uint16_t version = messageVersion;
    uint16_t type = 0;
    uint32_t length = 0;
    uint64_t session = 0;
};

struct AnnounceMessage
{
    MessageHeader header;
    uint64_t nodeId = 0;
    uint32_t available = 0;
    uint32_t reserved = 0;
    char name[64] = {};
};

// Join, Accept and Leave.
struct NodeMessage
{
    MessageHeader header;
    uint64_t nodeId = 0;
};

struct ClockRequestMessage
{
    MessageHeader header;
    uint64_t t1 = 0;
};

struct ClockResponseMessage
{
    MessageHeader header;
    uint64_t t1 = 0;
    uint64_t t2 = 0;
    uint64_t t3 = 0;
};

struct ReadyMessage
{
    MessageHeader header;
    uint64_t readyPosition = 0;
    int64_t clockOffsetNs = 0;
    int32_t driftPpmMilli = 0;
    uint32_t reserved = 0;
};

// The fixed part of PcmBlock, DsdBlock, CoverArt and WaveformPreview; the payload follows.
struct BlockHeader
{
    MessageHeader header;
    uint64_t position = 0;
    uint32_t count = 0;
    uint16_t channels = 2;
    uint16_t reserved = 0;
};

struct PathRequestMessage
{
    MessageHeader header;
    uint8_t mode = 0;
    uint8_t unused[7] = {};
};

struct FormatConfirmMessage
{
    MessageHeader header;
    uint8_t leftDigest[32] = {};
    uint8_t rightDigest[32] = {};
};

struct TransportFlagsMessage
{
    MessageHeader header;
    uint8_t shuffle = 0;
    uint8_t repeatMode = 0;
    uint8_t reserved[6] = {};
};

struct PreparePcm
{
    MessageHeader header;
    uint32_t sampleRate = 0;
    uint16_t channels = 2;
    uint8_t dspFlag = 0;
    uint8_t reserved = 0;
};

struct PrepareDsd
{
    MessageHeader header;
    uint32_t dsdRate = 0;
    uint64_t payloadBytesPerChannel = 0;
    uint64_t startDopFrames = 0;
    uint8_t lsbFirst = 0;
    uint8_t digestsPresent = 1;
    uint8_t reserved[6] = {};
    uint8_t leftDigest[32] = {};
    uint8_t rightDigest[32] = {};
};

struct PlayAt
{
    MessageHeader header;
    uint64_t leaderStartNs = 0;
    uint64_t localStartNs = 0; // filled in by the receiving node
};

struct ProgrammeState
{
    MessageHeader header;
    double positionSeconds = 0;
    double lengthSeconds = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
    uint16_t channels = 0;
    uint8_t playbackMode = 0;
    uint8_t isDsd = 0;
    uint8_t playing = 0;
    uint8_t radioPlaying = 0;
    float clockPpm = 0;
    uint8_t clockLocked = 0;
    uint8_t reserved[3] = {};
    float levels[4] = {}; // rms, peak, crest, air (MeterSnapshot's order)
    float bands[12] = {};
    char title[160] = {};
    char sourceText[160] = {};
    char engineLabel[96] = {};
    char radioStationId[128] = {};
    char radioStationName[160] = {};
    char radioCountry[96] = {};
    char nowPlayingArtist[160] = {};
    char nowPlayingTitle[160] = {};
};

struct FollowerRequestPrefix
{
    MessageHeader header;
    uint64_t senderId = 0;
    uint64_t targetId = 0;
};

struct RemoteCommand
{
    FollowerRequestPrefix prefix;
    uint8_t action = 0;
    uint8_t unused[7] = {};
    double value = 0;
};

struct LibraryAlbumRequest
{
    FollowerRequestPrefix prefix;
    uint32_t requestId = 0;
    int32_t pageIndex = 0;
    char filter[64] = {};
};

struct LibraryAlbumPage
{
    struct Entry
    {
        uint64_t albumKey = 0;
        uint16_t audioFiles = 0;
        uint16_t reserved = 0;
        char folderName[96] = {};
        char parentName[64] = {};
    };
    MessageHeader header;
    uint64_t requesterId = 0;
    uint32_t requestId = 0;
    uint32_t pageIndex = 0;
    uint32_t pageCount = 0;
    uint32_t total = 0;
    uint8_t entriesUsed = 0;
    uint8_t reserved[3] = {};
    Entry entries[7] = {};
};

struct LibraryTrackRequest
{
    FollowerRequestPrefix prefix;
    uint32_t requestId = 0;
    int32_t pageIndex = 0;
    uint64_t albumKey = 0;
};

struct LibraryTrackPage
{
    struct Entry
    {
        uint32_t trackIndex = 0;
        char title[112] = {};
    };
    MessageHeader header;
    uint64_t requesterId = 0;
    uint32_t requestId = 0;
    uint64_t albumKey = 0;
    uint32_t pageIndex = 0;
    uint32_t pageCount = 0;
    uint32_t total = 0;
    uint8_t entriesUsed = 0;
    uint8_t reserved[3] = {};
    Entry entries[10] = {};
};

struct LibraryPlayTrack
{
    FollowerRequestPrefix prefix;
    uint64_t albumKey = 0;
    int32_t trackIndex = 0;
    uint32_t unused = 0;
};

struct RadioPlay
{
    FollowerRequestPrefix prefix;
    int32_t bitrateKbps = 0;
    char stationId[64] = {};
    char name[96] = {};
    char url[512] = {};
    char country[64] = {};
    char codec[32] = {};
};
#pragma pack(pop)

static_assert(sizeof(MessageHeader) == 20);
static_assert(sizeof(AnnounceMessage) == 100);
static_assert(sizeof(NodeMessage) == 28);
static_assert(sizeof(ClockRequestMessage) == 28);
static_assert(sizeof(ClockResponseMessage) == 44);
static_assert(sizeof(ReadyMessage) == 44);
static_assert(sizeof(BlockHeader) == 36);
static_assert(sizeof(PathRequestMessage) == 28);
static_assert(sizeof(FormatConfirmMessage) == 84);
static_assert(sizeof(TransportFlagsMessage) == 28);
static_assert(sizeof(PreparePcm) == 28);
static_assert(sizeof(PrepareDsd) == 112);
static_assert(sizeof(PlayAt) == 36);
static_assert(sizeof(ProgrammeState) == 1240);
static_assert(sizeof(RemoteCommand) == 52);
static_assert(sizeof(LibraryAlbumRequest) == 108);
static_assert(sizeof(LibraryAlbumPage) == 1252);
static_assert(sizeof(LibraryTrackRequest) == 52);
static_assert(sizeof(LibraryTrackPage) == 1216);
static_assert(sizeof(LibraryPlayTrack) == 52);
static_assert(sizeof(RadioPlay) == 808);

// TCP frames carry a u32 length prefix within these bounds.
constexpr uint32_t minimumFrameBytes = 20;
constexpr uint32_t maximumFrameBytes = 16777216;
bool isAcceptedFramePrefix(uint32_t prefix);

// The total length of a fixed-size type, 0 for the variable types and for unknown ones.
uint32_t fixedMessageLength(uint16_t type);
bool isVariableMessageType(uint16_t type);

// The header every sender writes: magic, version, type, length and session.
MessageHeader makeHeader(uint16_t type, uint32_t length, uint64_t session);

// A node's announcement: its id, whether it follows no leader, its name cut to the field.
AnnounceMessage makeAnnounce(uint64_t nodeId, bool available, const std::string& name);
// A block message as one frame: the fixed part (position 0, `count`, two channels), then the payload.
std::vector<uint8_t> makeBlockFrame(uint16_t type, uint64_t session, const void* payload, uint32_t count,
                                    size_t payloadBytes);

// Checks 1 to 5 every receiver applies before a message is used (session and sender checks are
// the receiver's own). On success the header is copied out.
bool checkMessage(const void* bytes, size_t received, MessageHeader& header);

// The times a PlayAt or a ClockResponse carries are real ones (LinkClockModel::isRealTime); a message
// with one that is not is ignored like one that fails the checks above. True for other types.
bool carriesRealTimes(const void* bytes, const MessageHeader& header);

// Text of a fixed-size field up to its first NUL, at most maxBytes bytes; invalid UTF-8 is dropped.
std::string readTextField(const char* field, size_t maxBytes);
// Writes text into a zero-filled field, cut to size - 1 bytes at a UTF-8 character boundary.
void writeTextField(char* field, size_t size, const std::string& text);
} // namespace lumentide::distributed

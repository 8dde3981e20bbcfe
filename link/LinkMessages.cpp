/*
 * Builds and checks the binary records that nodes exchange. Senders fill a record through
 * makeHeader, makeAnnounce or makeBlockFrame; on the receiving side checkMessage has to accept the
 * bytes before carriesRealTimes or any copy into a record type, since those read the full record
 * without testing its length. Fixed types must match a table of lengths exactly, while block types
 * are measured by the count they carry. The functions keep no state.
 */
#include "link/LinkMessages.h"

#include "link/LinkClockModel.h"
#include "platform/text/OutsideText.h"

#include <cstring>

namespace lumentide::distributed
{
// Both bounds are inclusive: 20 is a bare header and 16777216 is 16 MiB.
bool isAcceptedFramePrefix(uint32_t prefix) { return prefix >= minimumFrameBytes && prefix <= maximumFrameBytes; }

// Repeats the packed record sizes asserted in the header. Those assertions do not cover this
// table, so a record that changes size must be changed here too, or checkMessage rejects it.
uint32_t fixedMessageLength(uint16_t type)
{
    switch (type)
    {
    case Announce:
        return 100;
    case Join:
    case Accept:
    case Leave:
    case ClockRequest:
    case PreparePcmType:
    case PathRequest:
    case TransportFlags:
        return 28;
    case ClockResponse:
    case Ready:
        return 44;
    case PrepareDsdType:
        return 112;
    case PlayAtType:
        return 36;
    // A bare header with no fields of its own.
    case End:
        return 20;
    case ProgrammeStateType:
        return 1240;
    case FormatConfirm:
        return 84;
    case RemoteCommandType:
    case LibraryTrackRequestType:
    case LibraryPlayTrackType:
        return 52;
    case LibraryAlbumRequestType:
        return 108;
    case LibraryAlbumPageType:
        return 1252;
    case LibraryTrackPageType:
        return 1216;
    case RadioPlayType:
        return 808;
    default:
        return 0;
    }
}

// A new type must be listed either here or in fixedMessageLength; in neither, checkMessage treats
// it as unknown.
bool isVariableMessageType(uint16_t type)
{
    return type == PcmBlock || type == DsdBlock || type == CoverArt || type == WaveformPreview;
}

MessageHeader makeHeader(uint16_t type, uint32_t length, uint64_t session)
{
    MessageHeader header;
    header.type = type;
    header.length = length;
    header.session = session;
    return header;
}

bool checkMessage(const void* bytes, size_t received, MessageHeader& header)
{
    if (bytes == nullptr || received < sizeof(MessageHeader))
        return false;
    MessageHeader read;
    // Copied rather than cast, since the buffer need not be aligned for the record.
    std::memcpy(&read, bytes, sizeof(read));
    if (read.magic != messageMagic || read.version != messageVersion)
        return false;
    // Bytes after the stated length are tolerated; a length that runs past the received bytes is
    // not.
    if (read.length < sizeof(MessageHeader) || read.length > received)
        return false;
    if (isVariableMessageType(read.type))
    {
        // Together with the test above, this keeps the 36-byte copy below inside the buffer.
        if (read.length < sizeof(BlockHeader))
            return false;
        BlockHeader block;
        std::memcpy(&block, bytes, sizeof(block));
        // 64-bit sums: a count near 2^32 must not wrap into a small length.
        const uint64_t count = block.count;
        const uint64_t bytesPerUnit = read.type == PcmBlock          ? 8
                                      : read.type == DsdBlock        ? 2
                                      : read.type == WaveformPreview ? 4
                                                                     : 1;
        // A PcmBlock with count 512 needs 36 + 8 x 512 = 4132 bytes. In 32 bits a count of 2^29
        // would make the product 0 and pass.
        if (sizeof(BlockHeader) + bytesPerUnit * count > read.length)
            return false;
        // Only the two audio types are held to two channels; the field is ignored for artwork and
        // waveforms.
        if ((read.type == PcmBlock || read.type == DsdBlock) && block.channels != 2)
            return false;
    }
    else
    {
        const uint32_t expected = fixedMessageLength(read.type);
        if (expected == 0 || read.length != expected)
            return false;
    }
    // Written only on success, so after a refusal the caller's header is unchanged.
    header = read;
    return true;
}

bool carriesRealTimes(const void* bytes, const MessageHeader& header)
{
    if (header.type == PlayAtType)
    {
        PlayAt message;
        std::memcpy(&message, bytes, sizeof(message));
        // localStartNs is not tested, as the receiving node fills it in itself.
        return LinkClockModel::isRealTime(message.leaderStartNs);
    }
    if (header.type == ClockResponse)
    {
        ClockResponseMessage message;
        std::memcpy(&message, bytes, sizeof(message));
        return LinkClockModel::isRealTime(message.t1) && LinkClockModel::isRealTime(message.t2)
               && LinkClockModel::isRealTime(message.t3);
    }
    return true;
}

AnnounceMessage makeAnnounce(uint64_t nodeId, bool available, const std::string& name)
{
    AnnounceMessage message;
    // Announcements belong to no room and carry session 0.
    message.header = makeHeader(Announce, sizeof(message), 0);
    message.nodeId = nodeId;
    message.available = available ? 1 : 0;
    writeTextField(message.name, sizeof(message.name), name);
    return message;
}

// The caller must keep count and payloadBytes in step, as nothing here compares them: a
// WaveformPreview with count 100 needs 400 payload bytes, or the receiver's check refuses it. The
// result has no TCP length prefix.
std::vector<uint8_t> makeBlockFrame(uint16_t type, uint64_t session, const void* payload, uint32_t count,
                                    size_t payloadBytes)
{
    std::vector<uint8_t> frame(sizeof(BlockHeader) + payloadBytes);
    BlockHeader header;
    header.header = makeHeader(type, static_cast<uint32_t>(frame.size()), session);
    header.count = count;
    std::memcpy(frame.data(), &header, sizeof(header));
    if (payloadBytes > 0)
        std::memcpy(frame.data() + sizeof(header), payload, payloadBytes);
    return frame;
}

std::string readTextField(const char* field, size_t maxBytes)
{
    // A peer's text may be cut inside a character or be no UTF-8 at all: only whole, well-formed
    // sequences are kept.
    return platform::decodeTextUpToNul(field, maxBytes, platform::NotUtf8::dropped).toStdString();
}

void writeTextField(char* field, size_t size, const std::string& text)
{
    // Clears the whole field, so the text ends in a NUL and no old bytes go out behind it.
    std::memset(field, 0, size);
    if (size == 0)
        return;
    // With size 8 and a text of six ASCII letters and one two-byte character, the limit of 7 falls
    // inside that character, and the loop below steps back to 6.
    size_t length = std::min(text.size(), size - 1);
    // Step back over continuation bytes so a character is never cut in two.
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(field, text.data(), length);
}
} // namespace lumentide::distributed

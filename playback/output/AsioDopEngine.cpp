/*
 * Plays a stereo DSD payload through an ASIO driver as DoP, where 16 DSD bits per channel travel
 * in each PCM frame. The payload is either decoded whole from a file or reserved at full size and
 * filled by acceptRemoteBlock as bytes arrive. openDriver acquires the driver, fills both buffer
 * halves, starts it and then starts the analyzer thread. While the driver runs, cursor belongs to
 * its fills, so seeks reach them through a request channel; once it has stopped, they are carried
 * out directly. Teardown stops the threads before it empties the payload they use.
 */
#include "playback/output/AsioDopEngine.h"

#include "platform/asio/AsioCom.h"
#include "platform/asio/AsioDriverLookup.h"
#include "platform/files/FileStatus.h"
#include "platform/files/Paths.h"
#include "platform/text/OutsideText.h"
#include "playback/output/AsioSampleTypes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

namespace lumentide::app
{
namespace asio = platform::asio;

namespace
{
constexpr int32_t prerollBuffersAfterOpen = 3;
constexpr uint64_t maxLatencyNs = 250'000'000;
// No leader sends more: its file reader stops at 2^31 bytes.
constexpr uint64_t maxRemoteBytesPerChannel = uint64_t(1) << 31;

// The message, followed by the driver's own text when it has one.
juce::String withDriverText(asio::AsioDriver* driver, const juce::String& message)
{
    char text[124];
    std::memset(text, 0, sizeof(text));
    if (driver != nullptr)
        driver->getErrorMessage(text);
    // The driver writes into this buffer, so its last byte is set to zero to end the text inside
    // it whatever was written.
    text[sizeof(text) - 1] = 0;
    const auto detail = platform::decodeTextUpToNul(text);
    return detail.isNotEmpty() ? message + ": " + detail : message;
}

// Releases what an open acquired, in the order it was acquired backwards.
void releaseHandle(AsioDriverHandle& handle)
{
    // Works on a partly filled handle, as left by a failed open: each step is taken only if its
    // counterpart succeeded. The driver is a COM object, so it is released before COM is
    // uninitialised.
    if (handle.driver != nullptr)
    {
        if (handle.buffersCreated)
            handle.driver->disposeBuffers();
        handle.driver->release();
        handle.driver = nullptr;
    }
    handle.buffersCreated = false;
    if (handle.comInitialized)
        platform::audio::comUninitialize();
    handle.comInitialized = false;
}

// A record with an empty payload of bytesPerChannel per channel; false when it cannot be allocated.
bool buildRemoteRecord(uint32_t dsdRate, uint64_t bytesPerChannel, bool lsbFirst,
                       codec::AudioDecoder::DecodedAudio& record)
{
    try
    {
        record.dsdLeft.assign(static_cast<size_t>(bytesPerChannel), 0);
        record.dsdRight.assign(static_cast<size_t>(bytesPerChannel), 0);
    }
    catch (const std::bad_alloc&)
    {
        // Gives back the left channel when only the right one could not be allocated.
        record = {};
        return false;
    }
    record.dsdRate = dsdRate;
    record.lsbFirst = lsbFirst;
    record.hasDsdPayload = true;
    return true;
}

// The size comes from a peer: two zero-filled buffers beyond half the machine's memory would only
// end in the kernel killing the player, so they are refused before anything is reserved.
bool remoteReservoirFits(uint64_t bytesPerChannel)
{
    // Megabytes become bytes by the shift. A quarter per channel is half for both: 4096 MB of
    // memory allows 1 GiB per channel.
    const auto physicalBytes = static_cast<uint64_t>(juce::SystemStats::getMemorySizeInMegabytes()) << 20;
    return bytesPerChannel <= physicalBytes / 4;
}

bool validRemoteDescription(uint32_t dsdRate, uint64_t bytesPerChannel)
{
    // A DoP frame takes two bytes per channel, so a single byte would not make one frame.
    return dsdRate != 0 && bytesPerChannel > 1 && bytesPerChannel <= maxRemoteBytesPerChannel;
}

// Memory is checked first, so a size that fails both tests is reported as a lack of memory.
bool acceptRemoteDescription(uint32_t dsdRate, uint64_t bytesPerChannel, juce::String& error)
{
    if (!remoteReservoirFits(bytesPerChannel))
        error = "Insufficient memory for remote DSD reservoir.";
    else if (!validRemoteDescription(dsdRate, bytesPerChannel))
        error = "Invalid remote DSD description.";
    else
        return true;
    return false;
}

std::atomic<bool> analyzerStartFails{false};
} // namespace

// ASIO callbacks carry no user pointer, so they can find their engine only through a global.
// openDriver sets it once the engine's state is complete, and closeDriver clears it.
std::atomic<AsioDopEngine*> activeDopEngine{nullptr};

// Driver callbacks, on the driver's thread.
void dopBufferSwitch(int32_t index, asio::ASIOBool directProcess);
asio::ASIOTime* dopBufferSwitchTimeInfo(asio::ASIOTime* params, int32_t index, asio::ASIOBool directProcess);
void dopSampleRateDidChange(asio::ASIOSampleRate rate);
int32_t dopAsioMessage(int32_t selector, int32_t value, void* message, double* opt);

AsioDopEngine::~AsioDopEngine() { stop(); }

void AsioDopEngine::failAnalyzerStartForTesting(bool fail) { analyzerStartFails = fail; }

// Brings the engine back to its idle state and may be called when nothing is open; each start and
// prepare call begins with it. The analyzer is joined and the driver closed before the payload is
// emptied, because the output reads from it.
void AsioDopEngine::stop()
{
    stopAnalyzerThread();
    playing.exchange(false);
    startArmed.exchange(false);
    startTargetNs.exchange(0);
    actualStartNs.exchange(0);
    remote.exchange(false);
    receivedBytes.exchange(0);
    writePosition.exchange(0);
    expectedBytes = 0;
    active = false;
    closeDriver();
    payload = {};
    driverName.clear();
    sampleTypeName.clear();
    carrierRate = 0.0;
    cursor = 0;
    bufferSize = 0;
    marker = 0x05;
    preroll = 0;
    outputLatencyNs = 0;
    clock.reset(0.0);
}

void AsioDopEngine::closeDriver()
{
    auto* self = this;
    // Clears the global only if it still names this engine, so an engine that opened later keeps
    // its place.
    activeDopEngine.compare_exchange_strong(self, nullptr);
    if (driver == nullptr)
        return;
    if (driver->driver != nullptr)
        driver->driver->stop(); // returns once no callback runs
    // Cleared after the driver has stopped: from here moveCursor changes the cursor itself instead
    // of queueing for fills that no longer come.
    driverRuns = false;
    applyRequests(); // the seeks the last fills left, in order
    releaseHandle(*driver);
    driver.reset();
}

bool AsioDopEngine::startFile(const juce::String& name, const juce::String& path, juce::String& error)
{
    stop();
    platform::PathStatus status;
    if (path.isEmpty() || !platform::pathStatus(path, status) || status.isDirectory)
    {
        error = "DSD file not found.";
        return false;
    }
    codec::AudioDecoder::DecodedAudio record;
    std::wstring decodeError;
    if (!codec::AudioDecoder::decodeFile(platform::paths::toWide(path), record, decodeError, false))
    {
        error = juce::String(decodeError.c_str());
        return false;
    }
    return startPayload(name, std::move(record), error);
}

// The record is taken by value, so the stop() below, which empties payload, cannot touch it.
bool AsioDopEngine::startPayload(const juce::String& name, codec::AudioDecoder::DecodedAudio record,
                                 juce::String& error)
{
    stop();
    if (!record.hasDsdPayload || record.dsdLeft.empty() || record.dsdRight.empty() || record.dsdRate == 0)
    {
        error = "The selected file has no preserved stereo DSD payload.";
        return false;
    }
    remote = false;
    receivedBytes = 0;
    writePosition = 0;
    expectedBytes = 0;
    return openDriver(name, std::move(record), error);
}

// Until the buffers are created, a failure gives back only the new handle and leaves payload as it
// was, though carrierRate and preroll may already have changed. Once the state has been taken
// over, a failure goes through stop() and loses the payload as well.
bool AsioDopEngine::openDriver(const juce::String& name, codec::AudioDecoder::DecodedAudio record, juce::String& error,
                               uint64_t startFrame)
{
    // One sixteenth of the DSD rate, as each frame carries 16 bits per channel: 2,822,400 becomes
    // 176,400 Hz.
    const double carrier = record.dsdRate * 0.0625;
    carrierRate = carrier;

    const auto clsid = asio::lookUpAsioDriverClsid(name);
    if (!clsid)
    {
        error = "ASIO registry entry or CLSID not found for: " + name;
        return false;
    }

    auto handle = std::make_unique<AsioDriverHandle>();
    const auto comResult = platform::audio::comInitialize(platform::audio::Apartment::singleThreaded);
    // RPC_E_CHANGED_MODE means the thread already uses COM in another mode. The open goes on, but
    // comInitialized stays false so that releaseHandle does not undo an initialisation it does not
    // own.
    handle->comInitialized = platform::audio::succeeded(comResult);
    if (platform::audio::failed(comResult) && comResult != platform::audio::RPC_E_CHANGED_MODE)
    {
        error = "COM initialisation failed for the ASIO host.";
        return false;
    }
    // From here every failure gives back what was acquired.
    auto fail = [&](const juce::String& text)
    {
        error = text;
        releaseHandle(*handle);
        return false;
    };

    asio::AsioDriver* object = nullptr;
    // ASIO drivers use their class id as the interface id too, hence the same value twice.
    const auto created = asio::CoCreateInstance(*clsid, nullptr, asio::CLSCTX_INPROC_SERVER, *clsid, &object);
    if (platform::audio::failed(created) || object == nullptr)
    {
        if (object != nullptr)
            object->release();
        // The step through uint32_t prevents sign extension, so a failure prints as 80040154 and
        // not as ffffffff80040154.
        const auto code = static_cast<juce::int64>(static_cast<uint32_t>(created));
        return fail("The ASIO COM driver could not be instantiated (HRESULT " + juce::String::toHexString(code) + ").");
    }
    handle->driver = object;
    auto& drv = *object;

    if (drv.init(asio::GetDesktopWindow()) != asio::ASIOTrue)
        return fail(withDriverText(object, "ASIOInit failed"));

    int32_t inputs = 0;
    int32_t outputs = 0;
    if (!asio::asioSucceeded(drv.getChannels(&inputs, &outputs)) || outputs < 2)
        return fail("The ASIO driver does not expose two output channels.");

    // The rate must be exact: resampling would change the sample bits and destroy both the DoP
    // markers and the DSD data.
    if (!asio::asioSucceeded(drv.canSampleRate(carrier)) || !asio::asioSucceeded(drv.setSampleRate(carrier)))
        return fail(name + " does not accept the DoP carrier " + juce::String(carrier)
                    + " Hz. Direct DSD stopped; no PCM fallback was used.");

    int32_t minSize = 0;
    int32_t maxSize = 0;
    int32_t preferred = 0;
    int32_t granularity = 0;
    if (!asio::asioSucceeded(drv.getBufferSize(&minSize, &maxSize, &preferred, &granularity)) || preferred < 1)
        return fail(withDriverText(object, "ASIO buffer-size query failed"));
    handle->bufferSize = preferred;
    preroll = prerollBuffersAfterOpen;

    asio::ASIOChannelInfo left;
    left.channel = 0;
    left.isInput = asio::ASIOFalse;
    asio::ASIOChannelInfo right;
    right.channel = 1;
    right.isInput = asio::ASIOFalse;
    if (!asio::asioSucceeded(drv.getChannelInfo(&left)) || !asio::asioSucceeded(drv.getChannelInfo(&right))
        || left.type != right.type)
        return fail("ASIO output channel layout query failed or L/R layouts differ.");
    // One type is kept for both channels, which is why differing layouts were refused above.
    handle->sampleType = left.type;

    if (asioSampleTypeBytes(left.type) == 0)
        return fail("Direct DSD requires a byte-transparent 24/32-bit integer ASIO output. Driver exposes "
                    + asioSampleTypeName(left.type) + ". No unsafe conversion was attempted.");

    for (int32_t channel = 0; channel < 2; ++channel)
    {
        auto& info = handle->bufferInfos[channel];
        info.isInput = asio::ASIOFalse;
        info.channelNum = channel;
        info.buffers[0] = info.buffers[1] = nullptr;
    }
    handle->callbacks.bufferSwitch = &dopBufferSwitch;
    handle->callbacks.sampleRateDidChange = &dopSampleRateDidChange;
    handle->callbacks.asioMessage = &dopAsioMessage;
    handle->callbacks.bufferSwitchTimeInfo = &dopBufferSwitchTimeInfo;
    // The driver keeps the address of callbacks beyond this call. The handle lives on the heap, so
    // moving its unique_ptr into the member below leaves that address valid.
    if (!asio::asioSucceeded(drv.createBuffers(handle->bufferInfos, 2, preferred, &handle->callbacks)))
        return fail(withDriverText(object, "ASIOCreateBuffers failed"));
    handle->buffersCreated = true;

    payload = std::move(record);
    driverName = name;
    sampleTypeName = asioSampleTypeName(left.type);
    cursor = startFrame;
    marker = 0x05;
    bufferSize = preferred;
    clock.reset(carrier);
    underruns = 0;
    driver = std::move(handle);
    // Set only after payload, cursor and driver are in place, since a callback that finds the
    // engine here may use them at once.
    activeDopEngine = this;

    // Both halves hold valid DoP before the driver starts.
    fillBuffer(0);
    fillBuffer(1);

    // Set before start() because callbacks may begin before it returns, and from then on a seek
    // has to go through the channel.
    driverRuns = true;
    if (!asio::asioSucceeded(drv.start()))
    {
        // The driver's text is fetched before stop(), which releases the driver object.
        error = withDriverText(object, "ASIOStart failed");
        stop();
        return false;
    }

    int32_t inputLatency = 0;
    int32_t outputLatency = 0;
    uint64_t latencyNs = 0;
    if (asio::asioSucceeded(drv.getLatencies(&inputLatency, &outputLatency)) && outputLatency >= 1 && carrier > 0.0)
    {
        // 512 frames at 176,400 Hz give 2,902,494 ns. A result above 250 ms is not believed and
        // counts as 0, the same as a failed query.
        const auto ns = std::llround(outputLatency * 1e9 / carrier);
        latencyNs = ns <= static_cast<long long>(maxLatencyNs) ? static_cast<uint64_t>(ns) : 0;
    }
    outputLatencyNs = latencyNs;

    if (!startAnalyzer())
    {
        stop();
        error = "Direct DSD analyzer thread could not be started.";
        return false;
    }
    active = true;
    error.clear();
    return true;
}

// Opens the driver on an empty reservoir that blocks will fill. A start inside the track counts
// the bytes before it as arrived: with 10,000 bytes per channel and startFrames 1000, cursor is
// 1000 and the first block must begin at byte 2000. The skipped part stays zero.
bool AsioDopEngine::prepareRemoteDsd(const juce::String& name, uint32_t dsdRate, uint64_t bytesPerChannel,
                                     bool lsbFirst, uint64_t startFrames, juce::String& error)
{
    stop();
    if (!acceptRemoteDescription(dsdRate, bytesPerChannel, error))
        return false;
    codec::AudioDecoder::DecodedAudio record;
    if (!buildRemoteRecord(dsdRate, bytesPerChannel, lsbFirst, record))
    {
        error = "Insufficient memory for remote DSD reservoir.";
        return false;
    }
    expectedBytes = bytesPerChannel;
    const uint64_t arrived = std::min(bytesPerChannel, 2 * startFrames);
    receivedBytes = arrived;
    writePosition = arrived;
    // The remote state is complete before openDriver, which fills two buffers before it returns.
    remote = true;
    if (!openDriver(name, std::move(record), error, std::min(bytesPerChannel / 2, startFrames)))
    {
        remote = false;
        return false;
    }
    return true;
}

// Sets up the same reservoir as prepareRemoteDsd but opens no driver, so blocks can arrive before
// there is an output; restoreDevice attaches one later.
bool AsioDopEngine::prepareRemoteDsdReceiver(uint32_t dsdRate, uint64_t bytesPerChannel, bool lsbFirst,
                                             uint64_t startFrames, juce::String& error)
{
    stop();
    if (!acceptRemoteDescription(dsdRate, bytesPerChannel, error))
        return false;
    codec::AudioDecoder::DecodedAudio record;
    if (!buildRemoteRecord(dsdRate, bytesPerChannel, lsbFirst, record))
    {
        error = "Insufficient memory for remote DSD reservoir.";
        return false;
    }
    payload = std::move(record);
    expectedBytes = bytesPerChannel;
    const uint64_t arrived = std::min(bytesPerChannel, 2 * startFrames);
    receivedBytes = arrived;
    writePosition = arrived;
    remote = true;
    // Set here although no driver is open, because seek and positionSeconds do nothing useful with
    // a rate of 0.
    carrierRate = dsdRate / 16.0;
    cursor = std::min(bytesPerChannel / 2, startFrames);
    marker = 0x05;
    preroll = prerollBuffersAfterOpen;
    bufferSize = 0;
    outputLatencyNs = 0;
    underruns = 0;
    clock.reset(carrierRate);
    driverName.clear();
    sampleTypeName.clear();
    active = false;
    playing = false;
    error.clear();
    return true;
}

// Gives up the driver but keeps the payload, the byte counters and the cursor, so
// acceptRemoteBlock still works and restoreDevice can go on from the same place. Returns false
// when no remote payload is prepared.
bool AsioDopEngine::releaseDevice()
{
    if (!remote || payload.dsdRate == 0 || payload.dsdLeft.empty() || payload.dsdRight.empty())
        return false;
    stopAnalyzerThread();
    playing = false;
    startArmed = false;
    startTargetNs = 0;
    actualStartNs = 0;
    active = false;
    closeDriver();
    bufferSize = 0;
    outputLatencyNs = 0;
    preroll = prerollBuffersAfterOpen;
    clock.reset(carrierRate);
    sampleTypeName.clear();
    return true;
}

// Reopens a driver on the preserved remote payload and, on success, leaves playing set. A driver
// that is still open is released first.
bool AsioDopEngine::restoreDevice(const juce::String& name, juce::String& error)
{
    if (!remote || payload.dsdRate == 0 || payload.dsdLeft.empty() || payload.dsdRight.empty())
    {
        error = "Remote DSD receiver is not prepared.";
        return false;
    }
    if (driver != nullptr && !releaseDevice())
    {
        error = "Unable to release the current ASIO DoP endpoint.";
        return false;
    }
    // Read after the release, because closing the driver carries out seeks that were still queued.
    const uint64_t savedCursor = cursor;
    const uint64_t savedReceived = receivedBytes;
    const uint64_t savedWrite = writePosition;
    const uint64_t savedExpected = expectedBytes;
    codec::AudioDecoder::DecodedAudio copy;
    try
    {
        // openDriver takes ownership of its record, so it gets a copy: if it fails early, the
        // original payload remains for another attempt. For a while this needs twice the payload's
        // memory.
        copy = payload;
    }
    catch (const std::bad_alloc&)
    {
        error = "Unable to duplicate preserved remote DSD payload for ASIO restore.";
        return false;
    }
    playing = false;
    if (!openDriver(name, std::move(copy), error, savedCursor))
        return false;
    receivedBytes = savedReceived;
    writePosition = savedWrite;
    expectedBytes = savedExpected;
    remote = true;
    playing = true;
    error.clear();
    return true;
}

// Takes blocks only in unbroken order. With writePosition at 2000, a block of 512 bytes at 2000
// moves it to 2512; the same block again, or one that leaves a gap, returns false and changes
// nothing. A block past the announced size is refused as well.
bool AsioDopEngine::acceptRemoteBlock(uint64_t position, const uint8_t* left, const uint8_t* right, uint32_t bytes)
{
    if (left == nullptr || right == nullptr || bytes == 0 || !remote)
        return false;
    const uint64_t end = position + bytes;
    const uint64_t size = std::min(payload.dsdLeft.size(), payload.dsdRight.size());
    if (position != writePosition || end > expectedBytes || end > size)
        return false;
    std::memcpy(payload.dsdLeft.data() + position, left, bytes);
    std::memcpy(payload.dsdRight.data() + position, right, bytes);
    writePosition = end;
    receivedBytes.store(end, std::memory_order_release); // after the bytes: the output reads below it
    return true;
}

uint64_t AsioDopEngine::payloadBytes() const
{
    return std::min<uint64_t>(payload.dsdLeft.size(), payload.dsdRight.size());
}

// Returns the bytes copied per channel: fewer than length near the end and 0 from the end on. The
// limit is the full reservoir, not what has arrived, so remote bytes still missing read as zeros.
uint32_t AsioDopEngine::readPayload(uint64_t offset, uint8_t* outLeft, uint8_t* outRight, uint32_t length) const
{
    const uint64_t size = std::min(payload.dsdLeft.size(), payload.dsdRight.size());
    if (outLeft == nullptr || outRight == nullptr || length == 0 || offset >= size)
        return 0;
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(length, size - offset));
    std::memcpy(outLeft, payload.dsdLeft.data() + offset, count);
    std::memcpy(outRight, payload.dsdRight.data() + offset, count);
    return count;
}

void AsioDopEngine::seek(double seconds)
{
    const double rate = carrierRate;
    if (rate <= 0.0)
        return;
    const double clamped = std::clamp(seconds, 0.0, lengthSeconds());
    // Frames, not bytes: 1.5 seconds at 176,400 Hz is frame 264,600, which starts at byte 529,200.
    // The limit below allows for an odd byte at the end of the payload.
    const uint64_t frames = static_cast<uint64_t>(rate * clamped);
    moveCursor(std::min(frames, static_cast<uint64_t>(std::min(payload.dsdLeft.size(), payload.dsdRight.size()) / 2)));
}

void AsioDopEngine::moveCursor(uint64_t frame)
{
    RenderRequestChannel::Request request;
    request.kind = RenderRequestChannel::Kind::seek;
    request.position = frame;
    request.sequence = ++requestsSent;
    // The target is stored before its sequence number is released, so a reader that sees the new
    // number also sees this target or a later one.
    askedCursor.store(frame, std::memory_order_relaxed);
    cursorAsked.store(request.sequence, std::memory_order_release);
    // While the driver runs its fills alone move the cursor; a full channel only means they are
    // late, so this waits for room rather than drop a seek.
    while (driverRuns.load())
    {
        if (requests.push(request))
            return;
        // The loop tests driverRuns again after each pause, so a driver that stops meanwhile ends
        // the wait and the seek is carried out below.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    applyRequests(); // anything the last fills left, in order
    carryOut(request);
}

void AsioDopEngine::applyRequests()
{
    RenderRequestChannel::Request request;
    while (requests.pop(request))
        carryOut(request);
}

void AsioDopEngine::carryOut(const RenderRequestChannel::Request& request)
{
    // The payload starts again behind three idle buffers; the marker runs on.
    cursor = request.position;
    preroll = prerollBuffersAfterOpen;
    // Stored last, so that once positionSeconds no longer sees the seek as pending, the new cursor
    // is already visible to it.
    cursorDone.store(request.sequence, std::memory_order_release);
}

// While a seek waits for the next fill, this reports the position asked for, so the time shown
// does not fall back to the old place.
double AsioDopEngine::positionSeconds() const
{
    const double rate = carrierRate;
    if (rate <= 0.0)
        return 0.0;
    const bool pending = cursorDone.load(std::memory_order_acquire) < cursorAsked.load(std::memory_order_acquire);
    return static_cast<double>(pending ? askedCursor.load(std::memory_order_relaxed) : cursor.load()) / rate;
}

double AsioDopEngine::lengthSeconds() const
{
    if (payload.dsdRate == 0)
        return 0.0;
    // A byte holds 8 one-bit samples: 352,800 bytes per channel at 2,822,400 last one second. The
    // shorter channel decides.
    return static_cast<double>(std::min(payload.dsdLeft.size(), payload.dsdRight.size())) * 8.0 / payload.dsdRate;
}

// Each value is loaded on its own without a lock, so a snapshot may mix values from two analyzer
// updates.
void AsioDopEngine::meterSnapshot(MeterSnapshot& out) const
{
    for (size_t i = 0; i < out.bands.size(); ++i)
        out.bands[i] = bands[i].load(std::memory_order_relaxed);
    out.rms = rms.load(std::memory_order_relaxed);
    out.peak = peak.load(std::memory_order_relaxed);
    out.crestDb = crestDb.load(std::memory_order_relaxed);
    out.airEnergy = airEnergy.load(std::memory_order_relaxed);
}

uint64_t AsioDopEngine::availableBytes() const
{
    uint64_t available = std::min(payload.dsdLeft.size(), payload.dsdRight.size());
    // For a remote payload only bytes that have arrived count. The acquire pairs with the release
    // in acceptRemoteBlock, so bytes below the count are visible to the caller.
    if (remote.load(std::memory_order_relaxed))
        available = std::min(available, receivedBytes.load(std::memory_order_acquire));
    return available;
}

bool AsioDopEngine::startAnalyzer()
{
    // The last stopAnalyzerThread left this true, so it is reset before a new thread can look at
    // it.
    stopAnalyzer = false;
    try
    {
        // The test switch throws what std::thread throws when no thread can be made, so both take
        // the same failure path.
        if (analyzerStartFails)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        analyzerThread = std::thread([this] { analyzerThreadMain(); });
    }
    catch (const std::system_error&)
    {
        return false;
    }
    return true;
}

void AsioDopEngine::stopAnalyzerThread()
{
    {
        // The flag changes under the lock, so a thread that tests it under the same lock before it
        // waits cannot miss the wake. The joinable test below lets this be called with no thread
        // running.
        std::lock_guard guard(analyzerLock);
        stopAnalyzer = true;
    }
    analyzerWake.notify_all();
    if (analyzerThread.joinable())
        analyzerThread.join();
}
} // namespace lumentide::app

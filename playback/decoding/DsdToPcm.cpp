/*
 * Turns one-bit DSD into float PCM with a decimating low-pass filter, followed by a DC blocker.
 * designDsdFilter computes the taps and buildDsdTables folds them into one lookup table per window
 * byte, so an output frame costs 17 lookups instead of a multiplication per sample. Two paths use
 * these tables: convertArrivingDsdChannel handles one channel of a payload that may still be
 * growing, and DsdStreamDecoder handles stereo buffers in successive calls, keeping its position
 * and filter state between them. The stream decoder must be set up before process gives anything.
 * A separate routine derives display levels from bit counts alone, without the filter.
 */
#include "playback/decoding/DsdToPcm.h"

#include "playback/decoding/AudioDecoder.h"
#include "platform/system/MemoryAdvice.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <numbers>
#include <thread>

namespace lumentide::codec
{
namespace
{
constexpr uint32_t dsd256Rate = 11289600;

// Pole of a one-pole high-pass with its corner near 3 Hz. At 176400 Hz it is about 0.999893; the
// closer to 1, the slower a constant offset fades.
double dcBlockerPole(uint32_t pcmRate)
{
    return std::exp(-2.0 * std::numbers::pi * 3.0 / static_cast<double>(pcmRate));
}

// Whole multiple of 8 DSD samples per output sample, or 0 when the rates do not allow one.
uint32_t decimationRatio(uint32_t dsdRate, uint32_t pcmRate)
{
    // 2822400 / 176400 = 16 is accepted and later means a step of 2 bytes per output. The multiple
    // of 8 is needed because the tables work on whole bytes.
    if (dsdRate == 0 || pcmRate == 0 || dsdRate % pcmRate != 0)
        return 0;
    const auto ratio = dsdRate / pcmRate;
    return ratio % 8 == 0 ? ratio : 0;
}

// The 17 table lookups of one output frame whose window starts at byte `first` (may be negative);
// bytes outside 0..size-1 read as idle.
double windowSumWithIdle(const DsdTables& tables, const uint8_t* bytes, int64_t size, int64_t first)
{
    double sum = 0.0;
    for (int t = 0; t < dsdTableCount; ++t)
    {
        const auto index = first + t;
        // A zero byte would not be silence, since it stands for eight samples of -1; the idle byte
        // fills the gaps instead.
        const uint8_t value = index >= 0 && index < size ? bytes[index] : dsdIdleByte;
        sum += tables[static_cast<size_t>(t)][value];
    }
    return sum;
}

double windowSum(const DsdTables& tables, const uint8_t* window)
{
    double sum = 0.0;
    for (int t = 0; t < dsdTableCount; ++t)
        sum += tables[static_cast<size_t>(t)][window[t]];
    return sum;
}

float clampToFullScale(double value) { return static_cast<float>(std::clamp(value, -1.0, 1.0)); }
} // namespace

// The resulting ratios are 16 for DSD64, 32 for DSD128 and DSD256, and 64 for DSD512, all
// multiples of 8.
uint32_t dsdPcmRateFor(uint32_t dsdRate) { return dsdRate < dsd256Rate ? 176400u : 352800u; }

bool designDsdFilter(uint32_t dsdRate, uint32_t pcmRate, DsdFilter& taps)
{
    // Cutoff as a fraction of the DSD rate. At 176400 Hz the first term is 63504, so the 36000 Hz
    // cap applies; at 88200 Hz the first term, 31752, would be the smaller.
    const double cutoff = std::min(0.5 * 0.72 * static_cast<double>(pcmRate), 36000.0) / static_cast<double>(dsdRate);
    const double pi = std::numbers::pi;
    double sum = 0.0;
    for (int i = 0; i < dsdFilterTaps; ++i)
    {
        const int k = i - (dsdFilterTaps - 1) / 2;
        // A sinc centred on the middle tap. At k = 0 the formula would divide by zero, so its
        // limit is used.
        const double ideal = k == 0 ? 2.0 * cutoff : std::sin(2.0 * pi * cutoff * k) / (pi * k);
        const double a = 2.0 * pi * i / (dsdFilterTaps - 1);
        // A four-term Blackman-Harris window, which tapers the cut-off sinc to keep the stopband
        // low.
        const double window =
            0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2.0 * a) - 0.01168 * std::cos(3.0 * a);
        taps[static_cast<size_t>(i)] = ideal * window;
        sum += taps[static_cast<size_t>(i)];
    }
    // Scaling by the sum gives a gain of 1 at DC, so the sum must not be close to zero.
    if (std::abs(sum) < 1e-15)
        return false;
    for (auto& tap : taps)
        tap /= sum;
    return true;
}

void buildDsdTables(const DsdFilter& taps, bool lsbFirst, DsdTables& tables)
{
    // Each entry is what one byte value at one window position adds to the filter sum, a set bit
    // counting as +1 and a clear bit as -1.
    for (int t = 0; t < dsdTableCount; ++t)
    {
        for (int value = 0; value < 256; ++value)
        {
            double sum = 0.0;
            for (int b = 0; b < 8; ++b)
            {
                // b counts samples in time order. The shift by one leaves the first sample of the
                // window without a tap; positions past the last tap are skipped as well.
                const int tap = 8 * t + b - 1;
                if (tap < 0 || tap >= dsdFilterTaps)
                    continue;
                const int bit = lsbFirst ? (value >> b) & 1 : (value >> (7 - b)) & 1;
                sum += bit != 0 ? taps[static_cast<size_t>(tap)] : -taps[static_cast<size_t>(tap)];
            }
            tables[static_cast<size_t>(t)][static_cast<size_t>(value)] = sum;
        }
    }
}

// Gives an empty vector on unusable rates or when the load is abandoned. It waits for bytes as
// they arrive, so whoever fills the channel must end by setting either complete or abandoned.
std::vector<float> convertArrivingDsdChannel(const ArrivingDsdChannel& channel, bool lsbFirst, uint32_t dsdRate,
                                             uint32_t pcmRate)
{
    const auto ratio = decimationRatio(dsdRate, pcmRate);
    if (channel.bytes == nullptr || ratio == 0)
        return {};
    DsdFilter taps{};
    if (!designDsdFilter(dsdRate, pcmRate, taps))
        return {};
    auto tables = std::make_unique<DsdTables>();
    buildDsdTables(taps, lsbFirst, *tables);

    const auto step = static_cast<int64_t>(ratio / 8);
    // Filled in order, never zero-filled first; large pages spare most of the first-touch faults.
    std::vector<float> out;
    out.reserve(channel.expected / static_cast<size_t>(step));
    platform::preferLargePages(out.data(), out.capacity() * sizeof(float));
    const double pole = dcBlockerPole(pcmRate);
    double previousInput = 0.0;
    double previousOutput = 0.0;
    for (int64_t l = 0;;)
    {
        if (channel.abandoned.load(std::memory_order_acquire))
            return {};
        // Read before ready: once complete is seen, the size loaded next is the final one,
        // provided the filling side stores ready first. The other way round, a stale size could
        // cut off the end.
        const bool complete = channel.complete.load(std::memory_order_acquire);
        const auto size = static_cast<int64_t>(channel.ready.load(std::memory_order_acquire));
        // Until the payload is complete, only outputs whose whole window has arrived; bytes past
        // `size` are then never read, so treating them as idle changes nothing.
        const int64_t end = complete ? size / step : (size >= 9 ? (size - 9) / step + 1 : 0);
        // With a step of 2 and 13 bytes so far, outputs 0 to 2 can be made, the last one needing
        // byte 12. Once complete, the same 13 bytes give 6 outputs, the final ones filled up with
        // idle.
        if (l >= end)
        {
            if (complete)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        for (; l < end; ++l)
        {
            // The window of output l starts 8 bytes (64 samples) before the byte it is centred on.
            const auto first = l * step - 8;
            // The version without bounds checks serves all but the outputs near the two ends of
            // the payload.
            const double sum = first >= 0 && first + dsdTableCount <= size
                                   ? windowSum(*tables, channel.bytes + first)
                                   : windowSumWithIdle(*tables, channel.bytes, size, first);
            // The taps sum to 1, so a run of set bits reaches 1.0 before this halving and 0.5
            // after it.
            const double input = static_cast<float>(sum * 0.5);
            const double output = input - previousInput + pole * previousOutput;
            previousInput = input;
            // The unclamped value is kept, so that clipping one sample does not disturb the filter
            // state.
            previousOutput = output;
            out.push_back(clampToFullScale(output));
        }
    }
    return out;
}

std::vector<float> AudioDecoder::convertDsdChannel(const std::vector<uint8_t>& bytes, bool lsbFirst, uint32_t dsdRate,
                                                   uint32_t pcmRate)
{
    if (bytes.empty())
        return {};
    // A payload already in memory is presented as one that has fully arrived, so a single pass
    // makes all outputs without waiting.
    ArrivingDsdChannel whole;
    whole.bytes = bytes.data();
    whole.expected = bytes.size();
    whole.ready = bytes.size();
    whole.complete = true;
    return convertArrivingDsdChannel(whole, lsbFirst, dsdRate, pcmRate);
}

bool AudioDecoder::buildDsdPcmView(const std::vector<uint8_t>& leftBytes, const std::vector<uint8_t>& rightBytes,
                                   uint32_t dsdRate, bool lsbFirst, std::vector<float>& outLeft,
                                   std::vector<float>& outRight, uint32_t& pcmRate, std::wstring& error)
{
    outLeft.clear();
    outRight.clear();
    pcmRate = 0;
    error.clear();
    if (leftBytes.empty() || rightBytes.empty() || dsdRate == 0)
    {
        error = L"Lumentide DSD Decoder: payload DSD non disponibile per il processing.";
        return false;
    }
    pcmRate = dsdPcmRateFor(dsdRate);
    const auto rate = pcmRate;
    // The task refers to leftBytes without copying it. That holds even if the right side throws,
    // because the future of std::async waits for its task when destroyed.
    auto leftTask = std::async(std::launch::async, [&leftBytes, lsbFirst, dsdRate, rate]
                               { return convertDsdChannel(leftBytes, lsbFirst, dsdRate, rate); });
    outRight = convertDsdChannel(rightBytes, lsbFirst, dsdRate, rate);
    outLeft = leftTask.get();
    return checkDsdPcmView(outLeft, outRight, pcmRate, error);
}

bool checkDsdPcmView(std::vector<float>& outLeft, std::vector<float>& outRight, uint32_t& pcmRate, std::wstring& error)
{
    // A failed conversion shows up here as an empty vector. Lengths are compared in frames, so
    // with a step of 2, payloads of 12 and 13 bytes both give 6 and pass.
    if (outLeft.empty() || outLeft.size() != outRight.size())
    {
        outLeft.clear();
        outRight.clear();
        pcmRate = 0;
        error = L"Lumentide DSD Decoder: conversione PCM non riuscita.";
        return false;
    }
    return true;
}

std::vector<float> AudioDecoder::computeDsdOverview(const std::vector<uint8_t>& leftBytes,
                                                    const std::vector<uint8_t>& rightBytes)
{
    constexpr uint64_t bins = 2048;
    const auto& right = rightBytes.empty() ? leftBytes : rightBytes;
    const uint64_t n = std::min(leftBytes.size(), right.size());
    if (n == 0)
        return {};

    std::vector<float> overview(bins);
    for (uint64_t i = 0; i < bins; ++i)
    {
        const uint64_t start = i * n / bins;
        // With fewer than 2048 bytes some bins would be empty; each takes at least one byte, so
        // neighbouring bins may share it.
        const uint64_t end = std::max(start + 1, (i + 1) * n / bins);
        const uint64_t length = end - start;
        // One segment per 32 bytes, between 1 and 64. A bin of 3200 bytes would make 100 and is
        // held to 64 segments of 50 bytes.
        const uint64_t segments = std::min<uint64_t>(std::max<uint64_t>(length / 32, 1), 64);
        double sumOfSquares = 0.0;
        double peak = 0.0;
        for (uint64_t k = 0; k < segments; ++k)
        {
            const uint64_t a = start + k * length / segments;
            const uint64_t b = start + (k + 1) * length / segments;
            // Thins out long segments: 1024 bytes are read with a stride of 4. Fewer than 512
            // bytes are read per segment, whatever the file's length.
            const uint64_t stride = std::max<uint64_t>(1, (b - a) / 256);
            int64_t leftSum = 0;
            int64_t rightSum = 0;
            uint64_t count = 0;
            for (uint64_t at = a; at < b && at < n; at += stride)
            {
                // Set bits minus clear bits, from -8 to 8: 0xFF adds 8 and 0x0F adds 0. Bits of
                // opposite sign cancel within a segment, so what remains is its mean level.
                leftSum += 2 * std::popcount(leftBytes[at]) - 8;
                rightSum += 2 * std::popcount(right[at]) - 8;
                ++count;
            }
            // The average of both channels as a share of the largest possible sum, so 0 to 1.
            const double level = static_cast<double>(std::llabs(leftSum) + std::llabs(rightSum)) * 0.5
                                 / (static_cast<double>(std::max<uint64_t>(count, 1)) * 8.0);
            sumOfSquares += level * level;
            peak = std::max(peak, level);
        }
        // Blends a compressed RMS with the peak. A steady level of 0.1 gives 0.65 * sqrt(0.6) +
        // 1.4 * 0.1, about 0.64. The lower clamp keeps silent bins at 0.015.
        const double value =
            0.65 * std::sqrt(6.0 * std::sqrt(sumOfSquares / static_cast<double>(segments))) + 0.35 * 4.0 * peak;
        overview[i] = static_cast<float>(std::clamp(value, 0.015, 1.0));
    }
    return overview;
}

// Leaves the tables as they are; with ready false, process does not use them, and setup rebuilds
// them.
void DsdStreamDecoder::reset()
{
    dsdRate = 0;
    pcmRate = 0;
    step = 0;
    lsbFirst = 0;
    position = 0;
    emitFrom = 0;
    firstValid = 0;
    end = 0;
    dcPole = 0.0;
    previousInputLeft = previousOutputLeft = 0.0;
    previousInputRight = previousOutputRight = 0.0;
    ready = false;
}

bool DsdStreamDecoder::setup(uint32_t newDsdRate, bool newLsbFirst, uint64_t startByte, uint64_t emitFromByte,
                             uint64_t firstValidByte, uint64_t endByte, std::wstring& error)
{
    // Done first, so that any failure below leaves a decoder that gives no frames, not one still
    // running on old settings.
    reset();
    error.clear();
    if (newDsdRate == 0)
    {
        error = L"Lumentide DSD stream decoder: frequenza DSD non valida.";
        return false;
    }
    const auto newPcmRate = dsdPcmRateFor(newDsdRate);
    if (newDsdRate % newPcmRate != 0)
    {
        error = L"Lumentide DSD stream decoder: rapporto DSD/PCM non intero.";
        return false;
    }
    const auto ratio = newDsdRate / newPcmRate;
    if (ratio == 0 || ratio % 8 != 0)
    {
        error = L"Lumentide DSD stream decoder: rapporto di decimazione non supportato.";
        return false;
    }
    DsdFilter taps{};
    if (!designDsdFilter(newDsdRate, newPcmRate, taps))
    {
        error = L"Lumentide DSD stream decoder: kernel FIR non valido.";
        return false;
    }
    buildDsdTables(taps, newLsbFirst, tables);

    // Keeps frames on the grid counted from byte 0: with a step of 4, a start at byte 10 moves to
    // 12.
    const auto roundUp = [](uint64_t value, uint64_t multiple) { return (value + multiple - 1) / multiple * multiple; };
    dsdRate = newDsdRate;
    pcmRate = newPcmRate;
    step = ratio / 8;
    lsbFirst = newLsbFirst ? 1 : 0;
    position = roundUp(startByte, step);
    emitFrom = roundUp(emitFromByte, step);
    firstValid = firstValidByte;
    end = endByte;
    // A start after the emit point would lose frames that were asked for. A start before it gives
    // a run-in that settles the DC blocker without output.
    if (position > emitFrom)
        position = emitFrom;
    dcPole = dcBlockerPole(pcmRate);
    ready = true;
    return true;
}

// Positions are bytes per channel from the start of the stream; the buffers cover baseByte up to
// baseByte + byteCount. A result of 0 can mean a decoder not set up, too few bytes, the end, or a
// run-in still under way, so it does not by itself signal the end.
size_t DsdStreamDecoder::process(uint64_t baseByte, const uint8_t* leftBytes, const uint8_t* rightBytes,
                                 size_t byteCount, uint64_t availableEnd, size_t maxFrames, std::vector<float>& outLeft,
                                 std::vector<float>& outRight)
{
    outLeft.clear();
    outRight.clear();
    if (!ready || leftBytes == nullptr || rightBytes == nullptr || byteCount == 0 || maxFrames == 0)
        return 0;
    // An end of 0 stands for a length not yet known.
    const bool endKnown = end != 0;
    const bool allReceived = endKnown && availableEnd >= end;
    const uint64_t bufferEnd = baseByte + byteCount;
    // Reserve no more than the bytes at hand can give (a hint only: the outputs grow if need be).
    const uint64_t lastByte = std::max({bufferEnd, availableEnd, end});
    const uint64_t possible = lastByte > position ? (lastByte - position) / step + 1 : 1;
    outLeft.reserve(static_cast<size_t>(std::min<uint64_t>(maxFrames, possible)));
    outRight.reserve(static_cast<size_t>(std::min<uint64_t>(maxFrames, possible)));
    while (outLeft.size() < maxFrames)
    {
        // The window reaches up to byte position + 8, so 9 bytes from position must have arrived.
        // After the last byte is in, idle fills the rest.
        if (!allReceived && position + 9 > availableEnd)
            break;
        if (endKnown && position >= end)
            break;

        double leftSum = 0.0;
        double rightSum = 0.0;
        bool missing = false;
        for (int t = 0; t < dsdTableCount && !missing; ++t)
        {
            // Signed: the window of the first frames starts before byte 0.
            const auto index = static_cast<int64_t>(position) - 8 + t;
            uint8_t left = dsdIdleByte;
            uint8_t right = dsdIdleByte;
            const auto at = static_cast<uint64_t>(index);
            // Bytes before the start, before firstValid or past a known end are idle; any other
            // byte has to be in the buffer.
            if (index >= 0 && at >= firstValid && !(endKnown && at >= end))
            {
                if (at < baseByte || at >= bufferEnd)
                {
                    missing = true;
                    break;
                }
                left = leftBytes[at - baseByte];
                right = rightBytes[at - baseByte];
            }
            leftSum += tables[static_cast<size_t>(t)][left];
            rightSum += tables[static_cast<size_t>(t)][right];
        }
        // Leaves before position or filter state change, so the same frame is tried again on the
        // next call. That call's buffer must then reach back to position - 8, or to firstValid if
        // later.
        if (missing)
            break;

        const double inputLeft = leftSum * 0.5;
        const double inputRight = rightSum * 0.5;
        const double outputLeft = inputLeft - previousInputLeft + dcPole * previousOutputLeft;
        const double outputRight = inputRight - previousInputRight + dcPole * previousOutputRight;
        previousInputLeft = inputLeft;
        previousOutputLeft = outputLeft;
        previousInputRight = inputRight;
        previousOutputRight = outputRight;
        // Run-in frames have updated the filter state above but are not stored, nor do they count
        // towards maxFrames.
        if (position >= emitFrom)
        {
            outLeft.push_back(clampToFullScale(outputLeft));
            outRight.push_back(clampToFullScale(outputRight));
        }
        position += step;
    }
    return outLeft.size();
}
} // namespace lumentide::codec

#include "playback/decoding/AudioDecoder.h"
#include "playback/decoding/DsdToPcm.h"
#include "tests/playback/decoding/DsdFileWriter.h"
#include "tests/playback/decoding/ExternalTools.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

using lumentide::codec::AudioDecoder;
using lumentide::codec::DsdStreamDecoder;
namespace dsd = lumentide::test::dsd;

namespace
{
constexpr uint32_t dsd64 = 2822400;
constexpr uint32_t dsd128 = 2 * dsd64;
constexpr uint32_t dsd256 = 4 * dsd64;
constexpr uint32_t dsd512 = 8 * dsd64;

float maxAbs(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (const float s : samples)
        peak = std::max(peak, std::abs(s));
    return peak;
}

std::unique_ptr<DsdStreamDecoder> streamDecoder(uint32_t rate, bool lsbFirst, uint64_t start, uint64_t emitFrom,
                                                uint64_t firstValid, uint64_t end)
{
    auto decoder = std::make_unique<DsdStreamDecoder>();
    std::wstring error;
    EXPECT_TRUE(decoder->setup(rate, lsbFirst, start, emitFrom, firstValid, end, error)) << juce::String(error.c_str());
    return decoder;
}

// The whole payload in one buffer, both channels the same.
std::vector<float> streamWhole(DsdStreamDecoder& decoder, const dsd::Bytes& payload, uint64_t base = 0)
{
    std::vector<float> left, right;
    decoder.process(base, payload.data(), payload.data(), payload.size(), base + payload.size(), payload.size() + 1,
                    left, right);
    EXPECT_EQ(left, right);
    return left;
}
} // namespace

TEST(DsdToPcm, IdlePayloadIsSilentAndFullDensityDecaysThroughTheDcBlocker)
{
    const auto idle = AudioDecoder::convertDsdChannel(dsd::Bytes(8000, 0x69), true, dsd64, 176400);
    ASSERT_EQ(idle.size(), 4000u);
    EXPECT_LT(maxAbs(idle), 1e-6f);

    // All ones: about +0.5 within a few samples, then down by 1/e after the blocker's ~53 ms.
    const auto full = AudioDecoder::convertDsdChannel(dsd::Bytes(2 * 20000, 0xFF), true, dsd64, 176400);
    ASSERT_EQ(full.size(), 20000u);
    EXPECT_NEAR(full[8], 0.5, 0.01);
    const auto tau = static_cast<size_t>(176400 / (2 * 3.14159265 * 3));
    EXPECT_NEAR(full[tau], 0.5 / std::exp(1.0), 0.01);
}

// Output lengths and rates per source rate; bytes that do not fill a whole output sample are dropped.
TEST(DsdToPcm, ViewLengthAndRatePerDsdRate)
{
    const struct
    {
        uint32_t dsdRate;
        size_t bytes;
        size_t frames;
        uint32_t pcmRate;
    } cases[] = {{dsd64, 2 * 1000, 1000, 176400},
                 {dsd64, 2 * 1000 + 1, 1000, 176400},
                 {dsd128, 4 * 1000, 1000, 176400},
                 {dsd256, 4 * 1000, 1000, 352800},
                 {dsd512, 8 * 1000 + 7, 1000, 352800}};
    for (const auto& c : cases)
    {
        const auto payload = dsd::deltaSigmaSine(c.bytes, c.dsdRate, 1000.0, 0.5, true);
        std::vector<float> left, right;
        uint32_t pcmRate = 0;
        std::wstring error;
        ASSERT_TRUE(AudioDecoder::buildDsdPcmView(payload, payload, c.dsdRate, true, left, right, pcmRate, error));
        EXPECT_EQ(left.size(), c.frames) << c.dsdRate;
        EXPECT_EQ(left, right);
        EXPECT_EQ(pcmRate, c.pcmRate);
        EXPECT_TRUE(error.empty());
    }
}

// Bit order matters unless every byte reads the same both ways. The idle byte that pads the first
// and last windows is no palindrome, so its slight trace (through the slow DC blocker) remains.
TEST(DsdToPcm, BitOrderMattersExceptForPalindromes)
{
    const auto largestDifference = [](const std::vector<float>& a, const std::vector<float>& b)
    {
        float worst = 0.0f;
        for (size_t i = 0; i < a.size(); ++i)
            worst = std::max(worst, std::abs(a[i] - b[i]));
        return worst;
    };
    const auto payload = dsd::deltaSigmaSine(4000, dsd64, 1000.0, 0.5, true);
    EXPECT_GT(largestDifference(AudioDecoder::convertDsdChannel(payload, true, dsd64, 176400),
                                AudioDecoder::convertDsdChannel(payload, false, dsd64, 176400)),
              0.01f);

    dsd::Bytes palindromes;
    const uint8_t symmetric[] = {0x81, 0x3C, 0x66, 0xFF, 0x00, 0x18, 0xA5, 0x5A, 0xDB, 0x24};
    for (int i = 0; i < 4000; ++i)
        palindromes.push_back(symmetric[(i * 7) % 10]);
    EXPECT_LT(largestDifference(AudioDecoder::convertDsdChannel(palindromes, true, dsd64, 176400),
                                AudioDecoder::convertDsdChannel(palindromes, false, dsd64, 176400)),
              1e-3f);
}

TEST(DsdToPcm, ViewFailures)
{
    const auto payload = dsd::deltaSigmaSine(4000, dsd64, 1000.0, 0.5, true);
    const dsd::Bytes shorter(payload.begin(), payload.begin() + 3000);
    const struct
    {
        const char* name;
        const dsd::Bytes& left;
        const dsd::Bytes& right;
        uint32_t rate;
        std::wstring error;
    } cases[] = {
        {"empty left", {}, payload, dsd64, L"Lumentide DSD Decoder: payload DSD non disponibile per il processing."},
        {"empty right", payload, {}, dsd64, L"Lumentide DSD Decoder: payload DSD non disponibile per il processing."},
        {"rate 0", payload, payload, 0, L"Lumentide DSD Decoder: payload DSD non disponibile per il processing."},
        {"damaged stereo", payload, shorter, dsd64, L"Lumentide DSD Decoder: conversione PCM non riuscita."},
        {"not one output sample", dsd::Bytes(7, 0x69), dsd::Bytes(7, 0x69), dsd512,
         L"Lumentide DSD Decoder: conversione PCM non riuscita."},
        {"rate without a whole ratio", payload, payload, dsd64 + 100,
         L"Lumentide DSD Decoder: conversione PCM non riuscita."},
    };
    for (const auto& c : cases)
    {
        std::vector<float> left{1.0f}, right{1.0f};
        uint32_t pcmRate = 1;
        std::wstring error;
        EXPECT_FALSE(AudioDecoder::buildDsdPcmView(c.left, c.right, c.rate, true, left, right, pcmRate, error))
            << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_TRUE(left.empty() && right.empty()) << c.name;
        EXPECT_EQ(pcmRate, 0u) << c.name;
    }
    // A ratio that is not a whole multiple of 8 cannot be converted byte-wise.
    EXPECT_TRUE(AudioDecoder::convertDsdChannel(payload, true, 176400 * 12, 176400).empty());
}

TEST(DsdToPcm, Overview)
{
    const auto idle = AudioDecoder::computeDsdOverview(dsd::Bytes(100000, 0x69), dsd::Bytes(100000, 0x69));
    EXPECT_EQ(idle, std::vector<float>(2048, 0.015f));
    const auto full = AudioDecoder::computeDsdOverview(dsd::Bytes(100000, 0xFF), {});
    EXPECT_EQ(full, std::vector<float>(2048, 1.0f));
    const auto shortPayload = AudioDecoder::computeDsdOverview(dsd::Bytes(100, 0xFF), dsd::Bytes(100, 0xFF));
    EXPECT_EQ(shortPayload.size(), 2048u);
    EXPECT_TRUE(AudioDecoder::computeDsdOverview({}, {}).empty());

    // A sine has a level between the two extremes; a louder one a higher level.
    const auto quiet = AudioDecoder::computeDsdOverview(dsd::deltaSigmaSine(200000, dsd64, 50.0, 0.02, true), {});
    const auto loud = AudioDecoder::computeDsdOverview(dsd::deltaSigmaSine(200000, dsd64, 50.0, 0.1, true), {});
    EXPECT_GT(loud[1000], quiet[1000]);
    EXPECT_GT(quiet[1000], 0.015f);
    EXPECT_LT(loud[1000], 1.0f);
}

// An independent reference, written straight from the filter's definition (127 taps on the one-bit
// samples, no lookup tables), agrees with the conversion.
TEST(DsdToPcm, AgreesWithAnIndependentReference)
{
    lumentide::test::TempFolder temp;
    const auto script = temp.file("reference.py");
    script.replaceWithText(R"(import sys, math
data = open(sys.argv[1], 'rb').read(); dsd = int(sys.argv[2]); lsb = sys.argv[3] == '1'
pcm = 176400 if dsd < 11289600 else 352800
R = dsd // pcm
fc = min(0.36 * pcm, 36000.0) / dsd
h = []
for i in range(127):
    k = i - 63
    ideal = 2 * fc if k == 0 else math.sin(2 * math.pi * fc * k) / (math.pi * k)
    a = 2 * math.pi * i / 126
    h.append(ideal * (0.35875 - 0.48829 * math.cos(a) + 0.14128 * math.cos(2 * a) - 0.01168 * math.cos(3 * a)))
s = sum(h); h = [x / s for x in h]
def sample(n):
    byte = data[n // 8] if 0 <= n < 8 * len(data) else 0x69
    bit = (byte >> (n % 8)) & 1 if lsb else (byte >> (7 - n % 8)) & 1
    return 1.0 if bit else -1.0
p = math.exp(-2 * math.pi * 3 / pcm); xp = yp = 0.0
for l in range(8 * len(data) // R):
    x = 0.5 * sum(h[n] * sample(R * l - 63 + n) for n in range(127))
    y = x - xp + p * yp; xp = x; yp = y
    print(repr(max(-1.0, min(1.0, y))))
)");
    const struct
    {
        uint32_t rate;
        bool lsbFirst;
        size_t bytes;
    } cases[] = {{dsd64, true, 1500}, {dsd256, false, 2000}, {dsd512, true, 2400}};
    for (const auto& c : cases)
    {
        auto payload = dsd::deltaSigmaSine(c.bytes, c.rate, 5000.0, 0.6, c.lsbFirst);
        std::fill(payload.begin() + 100, payload.begin() + 140, uint8_t{0xFF}); // drives the clamp too
        const auto bytesFile = temp.file("payload.bin");
        ASSERT_TRUE(lumentide::test::writeBytes(bytesFile, payload));
        juce::String printed;
        ASSERT_TRUE(lumentide::test::tools::run({"python3", script.getFullPathName(), bytesFile.getFullPathName(),
                                                 juce::String(c.rate), c.lsbFirst ? "1" : "0"},
                                                &printed))
            << printed;
        juce::StringArray lines;
        lines.addTokens(printed.trim(), "\n", "");
        const auto converted =
            AudioDecoder::convertDsdChannel(payload, c.lsbFirst, c.rate, lumentide::codec::dsdPcmRateFor(c.rate));
        ASSERT_EQ(converted.size(), static_cast<size_t>(lines.size())) << c.rate;
        double worst = 0.0;
        for (int i = 0; i < lines.size(); ++i)
            worst = std::max(worst, std::abs(lines[i].getDoubleValue() - converted[static_cast<size_t>(i)]));
        EXPECT_LT(worst, 1e-6) << c.rate;
    }
}

TEST(DsdStreamDecoder, SetupRefusesRatesItCannotDecimate)
{
    const struct
    {
        uint32_t rate;
        std::wstring error;
    } cases[] = {
        {0, L"Lumentide DSD stream decoder: frequenza DSD non valida."},
        {dsd64 + 1, L"Lumentide DSD stream decoder: rapporto DSD/PCM non intero."},
        {176400 * 12, L"Lumentide DSD stream decoder: rapporto di decimazione non supportato."},
        {176400 * 4, L"Lumentide DSD stream decoder: rapporto di decimazione non supportato."},
        {176400 * 24, L""}, // not a DSD rate of any file, but one the decoder can decimate
    };
    for (const auto& c : cases)
    {
        DsdStreamDecoder decoder;
        std::wstring error = L"previous";
        EXPECT_EQ(decoder.setup(c.rate, true, 0, 0, 0, 0, error), c.error.empty()) << c.rate;
        EXPECT_EQ(error, c.error) << c.rate;
        EXPECT_EQ(decoder.ready, c.error.empty());
    }
}

TEST(DsdStreamDecoder, StartAndEmitPositionsRoundUpToTheStep)
{
    auto decoder = streamDecoder(dsd128, true, 5, 5, 0, 0);
    EXPECT_EQ(decoder->step, 4u);
    EXPECT_EQ(decoder->position, 8u);
    decoder = streamDecoder(dsd128, true, 100, 41, 0, 0);
    EXPECT_EQ(decoder->position, 44u);
    EXPECT_EQ(decoder->emitFrom, 44u);
}

// Fed the whole payload with its end known, the stream decoder matches the whole-file view (which
// rounds to float before its DC blocker), plus one frame when the length is not a whole step.
TEST(DsdStreamDecoder, WholePayloadMatchesTheFileView)
{
    for (const auto& [rate, bytes] : {std::pair{dsd64, size_t{6001}}, std::pair{dsd512, size_t{16000}}})
    {
        const auto payload = dsd::deltaSigmaSine(bytes, rate, 1000.0, 0.5, false);
        const auto whole = AudioDecoder::convertDsdChannel(payload, false, rate, lumentide::codec::dsdPcmRateFor(rate));
        auto decoder = streamDecoder(rate, false, 0, 0, 0, payload.size());
        const auto streamed = streamWhole(*decoder, payload);
        const auto step = decoder->step;
        ASSERT_EQ(streamed.size(), whole.size() + (bytes % step != 0 ? 1 : 0));
        for (size_t i = 0; i < whole.size(); ++i)
            ASSERT_NEAR(streamed[i], whole[i], 1e-6) << i;
    }
}

// Data arriving in pieces, with small output limits, gives exactly the frames of one whole call;
// a call whose data has not arrived, or whose buffer misses a needed byte, produces nothing and
// changes nothing.
TEST(DsdStreamDecoder, PiecewiseArrivalResumesWhereItStopped)
{
    const auto payload = dsd::deltaSigmaSine(20000, dsd128, 1000.0, 0.5, true);
    auto reference = streamDecoder(dsd128, true, 0, 0, 0, payload.size());
    const auto expected = streamWhole(*reference, payload);

    auto decoder = streamDecoder(dsd128, true, 0, 0, 0, 0);
    std::vector<float> collected, left, right;
    size_t received = 0;
    size_t piece = 1;
    while (received < payload.size())
    {
        received = std::min(payload.size(), received + piece);
        piece = piece * 3 + 1;
        if (received == payload.size())
            decoder->end = payload.size();
        for (;;)
        {
            const auto before = decoder->position;
            // A buffer that starts after the bytes the next frame needs gives nothing.
            if (decoder->position >= 8 && received > decoder->position)
            {
                const auto late = decoder->position - 7;
                EXPECT_EQ(decoder->process(late, payload.data() + late, payload.data() + late, received - late,
                                           received, 50, left, right),
                          0u);
                EXPECT_EQ(decoder->position, before);
            }
            const auto n = decoder->process(0, payload.data(), payload.data(), received, received, 37, left, right);
            collected.insert(collected.end(), left.begin(), left.end());
            if (n == 0)
                break;
        }
    }
    EXPECT_EQ(collected, expected);
}

// Frames before the emit position are computed (the DC blocker runs) but not returned; bytes before
// the first valid one read as idle; once the end is known, frames continue on idle bytes up to it.
TEST(DsdStreamDecoder, EmitFirstValidAndEnd)
{
    const auto payload = dsd::deltaSigmaSine(8000, dsd64, 1000.0, 0.5, true);
    auto full = streamDecoder(dsd64, true, 0, 0, 0, payload.size());
    const auto all = streamWhole(*full, payload);

    auto late = streamDecoder(dsd64, true, 0, 400, 0, payload.size());
    const auto tail = streamWhole(*late, payload);
    ASSERT_EQ(tail.size(), all.size() - 200);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.begin() + 200));

    auto idleStart = payload;
    std::fill(idleStart.begin(), idleStart.begin() + 100, uint8_t{0x69});
    auto idleReference = streamDecoder(dsd64, true, 0, 0, 0, payload.size());
    auto firstValid = streamDecoder(dsd64, true, 0, 0, 100, payload.size());
    EXPECT_EQ(streamWhole(*firstValid, payload), streamWhole(*idleReference, idleStart));

    // Not arrived: position + 9 beyond what is available.
    auto waiting = streamDecoder(dsd64, true, 0, 0, 0, 0);
    std::vector<float> left, right;
    EXPECT_EQ(waiting->process(0, payload.data(), payload.data(), 8, 8, 100, left, right), 0u);
    EXPECT_EQ(waiting->position, 0u);
    EXPECT_EQ(waiting->process(0, payload.data(), payload.data(), 9, 9, 100, left, right), 1u);
    // With the end known and reached, the last frames need no further bytes.
    waiting->end = 9;
    EXPECT_EQ(waiting->process(0, payload.data(), payload.data(), 9, 9, 100, left, right), 4u);
    EXPECT_EQ(waiting->position, 10u);
    EXPECT_EQ(waiting->process(0, payload.data(), payload.data(), 9, 9, 100, left, right), 0u);
}

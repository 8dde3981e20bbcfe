/*
 * Simulates loudspeakers, a room and a microphone with repeatable results. speakerResponse builds
 * an impulse response from direct sound, reflections, a decaying noise tail and an optional mode.
 * prepare turns both paths into a convolver and sets up delay, gain and noise; process then runs
 * the signal through them in that order. prepare must come before process, and record does both
 * for a whole buffer.
 */
#include "tests/aura/support/SyntheticRoom.h"

#include <cmath>
#include <random>

namespace lumentide::test
{
namespace
{
// RBJ biquad, direct form I.
struct Biquad
{
    // The factories below fill these five by position, already divided by a0; the history on the
    // next line keeps its zeros.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    static Biquad bandPass(double f, double q, double rate)
    {
        const double w = 2.0 * M_PI * f / rate, alpha = std::sin(w) / (2.0 * q), a0 = 1.0 + alpha;
        return {alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos(w) / a0, (1.0 - alpha) / a0};
    }
    static Biquad peaking(double f, double q, double db, double rate)
    {
        // The gain at the centre is a squared, hence the 40: for 6 dB, a is about 1.413 and a * a
        // about 2.
        const double a = std::pow(10.0, db / 40.0), w = 2.0 * M_PI * f / rate, alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha / a;
        return {(1.0 + alpha * a) / a0, -2.0 * std::cos(w) / a0, (1.0 - alpha * a) / a0, -2.0 * std::cos(w) / a0,
                (1.0 - alpha / a) / a0};
    }
    double run(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
} // namespace

RoomDesign nearFieldRoom()
{
    RoomDesign design;
    design.left.rt60 = {0.4, 0.35, 0.3, 0.3, 0.28, 0.26, 0.24};
    design.left.directToReverberantDb = 14.0;
    design.left.modeHz = 80.0;
    design.left.modeDb = 6.0;
    design.left.modeQ = 2.0;
    // Copied before the reflections are set, so both sides share tail and mode but get their own
    // reflection and delay.
    design.right = design.left;
    design.left.reflections = {{4.0, -6.0}};
    design.right.reflections = {{7.0, -9.0}};
    design.right.directDelayMs = design.left.directDelayMs + 1.0;
    design.latencyMs = 50.0;
    design.gainDb = -6.0;
    return design;
}

RoomDesign ordinaryRoom()
{
    RoomDesign design;
    design.left.directToReverberantDb = 0.0;
    design.left.modeHz = 60.0;
    design.left.modeDb = 10.0;
    design.left.modeQ = 5.0;
    design.right = design.left;
    design.right.directDelayMs = design.left.directDelayMs + 1.0;
    design.gainDb = -20.0; // the level the validation leaves: the loudest moments well below full scale
    return design;
}

std::vector<float> speakerResponse(const SpeakerPath& path, double rate, uint32_t seed)
{
    const double longest = *std::max_element(path.rt60.begin(), path.rt60.end());
    const auto direct = static_cast<size_t>(std::lround(path.directDelayMs * rate / 1000.0));
    // The tail runs 1.1 times the longest RT60 plus 50 ms, so even the slowest band has faded by
    // more than 60 dB at the cut. With 0.6 s at 48 kHz that is about 34080 samples after the
    // direct sound at 480.
    const size_t length = direct + static_cast<size_t>((longest * 1.1 + 0.05) * rate);
    std::vector<double> h(length, 0.0);
    h[direct] = path.directGain;
    for (const auto& r : path.reflections)
    {
        const auto at = direct + static_cast<size_t>(std::lround(r.delayMs * rate / 1000.0));
        // A reflection that would land past the end is left out.
        if (at < length)
            h[at] += path.directGain * std::pow(10.0, r.gainDb / 20.0);
    }

    // Diffuse tail: white noise split into octave bands, each fading to -60 dB at its RT60.
    std::mt19937 random(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> tail(length - direct, 0.0);
    std::vector<double> noise(tail.size());
    for (auto& v : noise)
        v = white(random);
    const double centres[] = {63, 125, 250, 500, 1000, 2000, 4000};
    for (size_t b = 0; b < 7; ++b)
    {
        // Skips a band whose upper edge reaches half the sample rate: at 8 kHz the 4 kHz band goes
        // (5640 >= 4000), while the 2 kHz band stays (2820).
        if (centres[b] * 1.41 >= rate / 2.0)
            continue;
        auto filter = Biquad::bandPass(centres[b], 1.41, rate);
        // The exponent is -3 when the time equals the RT60, a factor of 0.001 or -60 dB.
        for (size_t i = 0; i < tail.size(); ++i)
            tail[i] += filter.run(noise[i]) * std::pow(10.0, -3.0 * (static_cast<double>(i) / rate) / path.rt60[b]);
    }
    double energy = 0.0;
    for (double v : tail)
        energy += v * v;
    // Scales the tail's energy relative to the direct sound's: 6 dB gives an amplitude factor of
    // about 0.5, a quarter of the energy. A silent tail gets 0 instead of a division by zero.
    const double scale =
        energy > 0.0 ? path.directGain * std::pow(10.0, -path.directToReverberantDb / 20.0) / std::sqrt(energy) : 0.0;
    for (size_t i = 0; i < tail.size(); ++i)
        h[direct + i] += tail[i] * scale;

    // Filters the complete response, so the mode colours direct sound, reflections and tail alike.
    // The energy ratio above is set before it.
    if (path.modeDb != 0.0)
    {
        auto mode = Biquad::peaking(path.modeHz, path.modeQ, path.modeDb, rate);
        for (auto& v : h)
            v = mode.run(v);
    }
    return {h.begin(), h.end()};
}

SyntheticRoom::SyntheticRoom(RoomDesign roomDesign) : design(std::move(roomDesign)) {}

void SyntheticRoom::prepare(double sampleRate)
{
    // Different seeds give the two loudspeakers different tails.
    convolver = std::make_unique<PartitionedConvolver>(speakerResponse(design.left, sampleRate, 1u),
                                                       speakerResponse(design.right, sampleRate, 2u));
    const auto latency = static_cast<long long>(std::lround(design.latencyMs * sampleRate / 1000.0));
    // A line of n samples delays by n - 1, and the convolver adds its block: 20 ms at 48 kHz is
    // 960, so 449 samples give 448 + 512. A latency shorter than the block ends up as one block.
    delayLine.assign(static_cast<size_t>(std::max<long long>(1, latency - PartitionedConvolver::block + 1)), 0.0f);
    delayAt = 0;
    gain = std::pow(10.0, design.gainDb / 20.0);
    noise = std::pow(10.0, design.noiseDbfs / 20.0);
    // Restarted here, so each prepared run gets the same noise.
    noiseState = 12345u;
}

void SyntheticRoom::process(const float* left, const float* right, float* microphone, int frames)
{
    convolver->process(left, right, microphone, frames);
    for (int i = 0; i < frames; ++i)
    {
        // The delay line holds latency - block + 1 samples: one of them is the current one.
        delayLine[delayAt] = microphone[i];
        // Stepping first makes the read hit the oldest sample; with a line of one it is the sample
        // just written.
        delayAt = (delayAt + 1) % delayLine.size();
        double v = delayLine[delayAt] * gain;
        // Uniform noise of the given RMS.
        noiseState = noiseState * 1664525u + 1013904223u;
        // The state maps to -1 up to just below 1, whose RMS is 1 / sqrt(3), hence the factor. The
        // noise is added after the gain, so the gain does not change its level.
        v += noise * std::sqrt(3.0) * (static_cast<double>(noiseState) / 2147483648.0 - 1.0);
        if (design.clipAtFullScale)
            v = std::clamp(v, -1.0, 1.0);
        microphone[i] = static_cast<float>(v);
    }
}

std::vector<float> SyntheticRoom::record(const juce::AudioBuffer<float>& speakers, double rate)
{
    prepare(rate);
    // The recording is as long as the input, so the latency and the decay cut into its end unless
    // the signal finishes with silence. The buffer needs two channels.
    const int total = speakers.getNumSamples();
    std::vector<float> out(static_cast<size_t>(total));
    for (int at = 0; at < total; at += 4096)
    {
        const int n = std::min(4096, total - at);
        process(speakers.getReadPointer(0, at), speakers.getReadPointer(1, at), out.data() + at, n);
    }
    return out;
}
} // namespace lumentide::test

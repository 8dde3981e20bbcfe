#include "engines/vinyl/VinylStages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

namespace lumentide
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float twoPiF = 6.2831855f;

std::atomic<VinylSeedSource> seedSource{nullptr};

uint32_t nextSeed()
{
    if (auto source = seedSource.load(std::memory_order_acquire))
        return source();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

using vinyldsp::clamp01;
using vinyldsp::smooth;
float clampf(float v, float lo, float hi) { return vinyldsp::clamp(v, lo, hi); }
double clampd(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

void advancePhase(float& phase, float step)
{
    phase += step;
    if (phase > twoPiF)
        phase -= twoPiF;
}
} // namespace

VinylSharedState VinylSharedState::forRate(double sampleRate)
{
    const auto rounded = static_cast<uint64_t>(std::llround(sampleRate));
    const uint32_t h = (static_cast<uint32_t>(rounded) * 0x85EBCA77u) ^ 0x85EBCA6Bu;
    VinylSharedState state;
    state.s[13] = static_cast<float>((h & 0xFFFFu) * 0.28 / 65535.0 + 0.36);
    state.s[14] = static_cast<float>(((h >> 8) & 0xFFFFu) * 0.28 / 65535.0 + 0.36);
    state.s[15] = static_cast<float>(((h >> 24) / 255.0 - 0.5) * 0.001 + 1.0);
    state.s[17] = static_cast<float>(((h >> 4) & 0xFFFFu) / 65535.0 * 2.0 * pi);
    state.s[18] = 1.0f;
    return state;
}

void setVinylSeedSourceForTesting(VinylSeedSource source)
{
    seedSource.store(source, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------

VinylRandom::VinylRandom()
{
    // The standard default seed first, then the clock: what every build of the engine does.
    generator.seed(5489u);
    generator.seed(nextSeed());
}

float VinylRandom::uniform(float lo, float hi)
{
    const float u = static_cast<float>(generator() >> 8) * (1.0f / 16777216.0f);
    return lo + (hi - lo) * u;
}

float VinylRandom::normal()
{
    if (hasSpare)
    {
        hasSpare = false;
        return spareNormal;
    }
    float x = 0.0f, y = 0.0f, r = 0.0f;
    do
    {
        x = uniform(-1.0f, 1.0f);
        y = uniform(-1.0f, 1.0f);
        r = x * x + y * y;
    } while (r >= 1.0f || x == 0.0f || y == 0.0f);
    const float factor = std::sqrt(-2.0f * std::log(r) / r);
    spareNormal = y * factor;
    hasSpare = true;
    return x * factor;
}

double vinylPole(float hz, double sampleRate)
{
    const auto twoPiHz = static_cast<float>(2.0 * pi * static_cast<double>(hz));
    return std::exp(-static_cast<double>(twoPiHz / static_cast<float>(sampleRate)));
}

VinylOnePole::VinylOnePole(float hz, double sampleRate) : pole(vinylPole(hz, sampleRate)) {}

// ---------------------------------------------------------------------------------------------

VinylSpeedModulator::VinylSpeedModulator(double sampleRate, VinylSharedState* sharedState)
    : rate(static_cast<float>(sampleRate)), shared(sharedState)
{
    static constexpr std::array<double, 7> hz{0.552, 0.091, 4.85, 7.25, 50.0, 0.118, 0.041};
    for (size_t i = 0; i < hz.size(); ++i)
        phaseSteps[i] = static_cast<float>(2.0 * pi * hz[i]) / rate;
    retarget();
}

void VinylSpeedModulator::retarget()
{
    driftTarget = random.uniform(-1.0f, 1.0f) * 3e-5f;
    countdown = (random.uniform(-1.0f, 1.0f) + 1.0f) * 0.5f * 4.0f + 2.5f;
}

float VinylSpeedModulator::next(float level)
{
    for (size_t i = 0; i < phases.size(); ++i)
        advancePhase(phases[i], phaseSteps[i]);
    const float p1 = phases[0], p2 = phases[1], p3 = phases[2], p4 = phases[3], p5 = phases[4],
                p6 = phases[5], p7 = phases[6];

    countdown -= 1.0f / rate;
    if (countdown <= 0.0f)
        retarget();
    smooth(drift, driftTarget, 0.00022f);

    const float wow = std::sin(0.37f * std::sin(0.37f * p1) + p2);
    const float sinP3 = std::sin(p3);
    const float flutter = std::sin(0.21f * sinP3 + p4);

    flutterNoise = 0.985f * flutterNoise + random.uniform(-1.0f, 1.0f) * 1e-5f * 0.015f;

    const float l = clamp01(level);
    const float m = shared ? clamp01(0.46f * shared->s[1] + 0.3f * shared->s[2] + 0.24f * shared->s[3]) : 0.0f;

    smooth(drag, -2e-5f * std::pow(l, 1.35f) * (1.0f + 0.12f * m), 0.0009f);

    if (shared)
    {
        auto& s = shared->s;
        smooth(s[0], clamp01((0.28f * m + 0.72f) * l), 0.0018f);
        smooth(s[5], clamp01(std::abs(o) * 0.22f * 650.0f + 0.62f * l + 0.16f * m), 0.0024f);
        smooth(s[8], s[5], 0.00055f);
    }

    const float sinP6 = std::sin(p6);
    smooth(slow, 3e-6f * std::sin(0.23f * sinP6 + p7) + 6.5e-6f * sinP6, 0.0016f);
    smooth(levelTerm, 2.8e-6f * l, 0.00012f);

    smooth(o,
           1.7e-5f * flutter + 3e-5f * sinP3 + 5.2e-5f * wow + 1.05e-4f * std::sin(p1) + 6e-6f * std::sin(p5)
               + flutterNoise + drift + drag + slow - levelTerm,
           0.0118f);
    return 1.0f + o;
}

// ---------------------------------------------------------------------------------------------

VinylProgramAnalyzer::VinylProgramAnalyzer(double sampleRate)
    : e0(7.0f, sampleRate), e1(20.0f, sampleRate), e2(42.0f, sampleRate), e3(135.0f, sampleRate),
      e4(3.5f, sampleRate)
{
}

void VinylProgramAnalyzer::update(float left, float right)
{
    const float m = (left + right) * 0.5f;
    const double E1 = e1.run((std::abs(left) + std::abs(right)) * 0.5f);
    const double E2 = e2.run(0.65f * std::abs((left - right) * 0.5f) + std::abs(m));
    const double E3 = e3.run(std::abs(left - m) + std::abs(right - m));
    const double E0 = e0.run(std::abs(m));
    const double E4 = e4.run(E1);

    const double u = clampd((0.02 - E3) * 9.0 + (0.09 - E2) * 5.8, 0.0, 0.16);
    const double v = clampd(2.0 * (E1 - 0.085) + 3.2 * (E2 - 0.088), 0.0, 0.2);
    const double w = clampd(6.0 * (E3 - 0.012), 0.0, 0.1);

    a0 = static_cast<float>(1.0 + clampd(0.25 * E0 + u - 0.55 * v, 0.0, 0.14));
    a1 = static_cast<float>(1.0 + 0.1 * w);
    a2 = static_cast<float>(clampd(1.0 - clampd(0.12 * E4 + v, 0.0, 0.18), 0.84, 1.0));
}

// ---------------------------------------------------------------------------------------------

VinylModulationAnalyzer::VinylModulationAnalyzer(double sampleRate)
    : b0(2.2f, sampleRate), b1(1.0f, sampleRate), b2(3.5f, sampleRate), b3(0.65f, sampleRate),
      b4(0.11f, sampleRate)
{
}

void VinylModulationAnalyzer::update(float left, float right, double sampleRate)
{
    const double B0 = b0.run((std::abs(left) + std::abs(right)) * 0.5f);
    const double B1 = b1.run(std::abs((left + right) * 0.5f));
    const double B2 = b2.run(std::abs((left - right) * 0.5f));
    const double B3 = b3.run(std::max(B0 - 0.62 * B1, 0.0));
    const double B4 = b4.run(0.45 * B2 + 0.55 * B0);

    phaseA += 2.0 * pi * (0.072 + 0.08 * B4) / sampleRate;
    if (phaseA > 2.0 * pi)
        phaseA -= 2.0 * pi;
    phaseB += 2.0 * pi * (0.019 + 0.035 * B3) / sampleRate;
    if (phaseB > 2.0 * pi)
        phaseB -= 2.0 * pi;
    const double sa = std::sin(phaseA);
    const double sb = std::sin(0.31 * sa + phaseB);

    c0 = static_cast<float>(1.0 + clampd((0.006 * sb + 0.01 * sa) * clampd(1.8 * B1 + 0.6, 0.6, 1.15), -0.01, 0.01));
    c1 = static_cast<float>(1.0 + clampd((0.007 * sa - 0.004 * sb) * clampd(6.0 * B2 + 0.6, 0.6, 1.05), -0.007, 0.007));
    c2 = static_cast<float>(1.0 + clampd(0.008 * sb * clampd(3.2 * B3 + 0.5, 0.5, 1.0), -0.008, 0.008));
}

// ---------------------------------------------------------------------------------------------

VinylTonearmStage::VinylTonearmStage(double sampleRate, float armMass, float cartridgeMass, float compliance,
                                     const VinylProgramAnalyzer* programmeAnalyzer,
                                     const VinylModulationAnalyzer* modulationAnalyzer,
                                     VinylSharedState* sharedState)
    : rate(sampleRate), programme(programmeAnalyzer), modulation(modulationAnalyzer), shared(sharedState),
      fres(159.0f / std::sqrt(std::max(armMass + cartridgeMass, 1.0f) * std::max(compliance, 1.0f))),
      lowLeft(2200.0f, sampleRate), lowRight(2200.0f, sampleRate), level(7.5f, sampleRate),
      env64(64.0f, sampleRate), env120(120.0f, sampleRate), env180(180.0f, sampleRate),
      env108(108.0f, sampleRate), h2700((1.0 + vinylPole(2700.0f, sampleRate)) * 0.5)
{
    retune(fres);
    retarget();
}

void VinylTonearmStage::retarget()
{
    offsetTarget = random.uniform(-1.0f, 1.0f) * 0.3f;
    countdown = (random.uniform(-1.0f, 1.0f) + 1.0f) * 0.5f * 5.0f + 3.0f;
}

void VinylTonearmStage::retune(float hz)
{
    tuned = clampf(hz, 6.5f, 13.5f);
    rumblePole = vinylPole(1.34f * tuned, rate);
    rumbleDiffGain = (1.0 + vinylPole(0.52f * tuned, rate)) * 0.5;
}

float VinylTonearmStage::rumble()
{
    countdown -= static_cast<float>(1.0 / rate);
    if (countdown <= 0.0f)
        retarget();
    smooth(resonanceOffset, offsetTarget, 0.00018f);
    retune(fres + resonanceOffset);

    const float x = random.uniform(-1.0f, 1.0f);
    const double d = (x - previousNoise) * rumbleDiffGain;
    previousNoise = x;
    rumble1 = (1.0 - rumblePole) * d + rumblePole * rumble1;
    rumble2 = (1.0 - rumblePole) * rumble1 + rumblePole * rumble2;
    return static_cast<float>(rumble2 * std::pow(10.0, -3.6));
}

void VinylTonearmStage::process(float& left, float& right)
{
    const double lvl = level.run((std::abs(left) + std::abs(right)) * 0.5f);
    const double lowL = lowLeft.run(left);
    const double lowR = lowRight.run(right);
    const auto hiL = static_cast<float>(left - lowL);
    const auto hiR = static_cast<float>(right - lowR);

    const float h = (std::abs(hiL) + std::abs(hiR)) * 0.5f;
    const double e64 = env64.run(h);
    const double e120 = env120.run(h);
    const double e180 = env180.run(std::max(e64 - 0.11 * lvl, 0.0));
    const double sib = clampd((e120 - 0.055) * 7.5, 0.0, 0.18);

    if (shared)
    {
        auto& s = shared->s;
        smooth(s[6],
               clamp01(static_cast<float>(0.22 * std::min(10.0 * e64, 1.0) + 0.4 * std::min(8.0 * e120, 1.0))
                       + 0.16f * s[5] + 0.12f * s[1] + 0.1f * (1.0f - clamp01(s[18])) * s[19]),
               0.0085f);
        smooth(s[7], clamp01(0.52f * s[2] + 0.22f * s[0] + 0.16f * s[8] + 0.1f * (1.0f - s[1])), 0.0022f);
    }

    const double A0 = programme ? programme->a0 : 1.0, A2 = programme ? programme->a2 : 1.0;
    const double C0 = modulation ? modulation->c0 : 1.0, C2 = modulation ? modulation->c2 : 1.0;

    double kShared = 1.0, cShared = 1.0;
    if (shared)
    {
        const auto& s = shared->s;
        kShared = clampf(0.02f * (1.0f - clamp01(s[18])) * s[19] + 1.0f + 0.028f * s[6] - 0.02f * s[7], 0.97f, 1.06f);
        cShared = clampf(1.0f - 0.035f * s[7] + 0.018f * s[5], 0.96f, 1.03f);
    }
    const double k = (std::min(0.015 * lvl + 0.045 * e64 + 0.018 * e180, 0.031) + 0.0091) * (1.0 + 0.3 * (A0 - 1.0))
                     * (0.985 + 0.015 * A2) * (0.997 + 0.55 * (C0 - 1.0)) * (1.0 - sib) * kShared;
    const double c = (0.06 - 0.01 * sib) * (1.0 - 0.06 * (A0 - 1.0)) * (1.0 - 0.22 * (C0 - 1.0)) * cShared;

    smooth(highLeft, static_cast<float>(k * hiL), static_cast<float>(c));
    smooth(highRight, static_cast<float>(k * hiR), static_cast<float>(c));

    const double cross = clampd(0.0043 * lvl, 0.0, 0.0021);
    const double pre = clampd(0.6 * e180, 0.0, 0.03);
    const double e108 = env108.run(std::max(e64 - 0.13 * lvl, 0.0));

    const auto gOther = static_cast<float>((0.94 + 0.42 * (A0 - 1.0)) * A2 * cross * (0.998 + 0.6 * (C0 - 1.0)));
    const auto gOwn = static_cast<float>((pre + 0.615 - 0.05 * sib) * (0.998 + 0.6 * (C2 - 1.0)));

    double gShared = 1.0;
    if (shared)
    {
        auto& s = shared->s;
        smooth(s[1], clamp01(static_cast<float>(3.8 * e108 + 0.46 * e180) + 0.2f * s[0]), 0.012f);
        smooth(s[2], clamp01(0.46f * std::abs(highLeft) + 0.46f * std::abs(highRight) + 0.08f * s[0]), 0.0045f);
        smooth(s[4], clamp01(0.28f * s[1] + 0.52f * s[2] + 0.2f * s[0]), 0.0012f);
        gShared = 1.0f + 0.055f * s[0] - 0.035f * s[3] + 0.02f * s[6] - 0.015f * s[7];
    }
    const double g = clampd(2.5 * (e108 - 0.0011), 0.0, 0.0115) * gShared;

    const auto lowStepL = static_cast<float>(0.038 * g * h2700 * (lowL - previousLowLeft));
    const auto lowStepR = static_cast<float>(0.038 * g * h2700 * (lowR - previousLowRight));
    left += highRight * gOther + highLeft * gOwn + lowStepL;
    right += highRight * gOwn + highLeft * gOther + lowStepR;
    previousLowLeft = lowL;
    previousLowRight = lowR;
}

// ---------------------------------------------------------------------------------------------

VinylPhonoChannel::VinylPhonoChannel(double sampleRate, const VinylSharedState* sharedState)
    : shared(sharedState)
{
    const double fs = std::max(sampleRate, 1000.0);
    pDc = vinylPole(5.0f, fs);
    p75 = std::exp(-(1.0 / 75e-6) / fs);
    p3180 = std::exp(-(1.0 / 3180e-6) / fs);
    p318 = std::exp(-(1.0 / 318e-6) / fs);
}

float VinylPhonoChannel::process(float x, double level)
{
    // A low-pass at 0.95 x fs / 4 evaluated at twice the rate: the same pole at every rate.
    static const double hs = std::exp(-0.2375 * pi);

    dcOut = (x + dcOut - dcIn) * pDc;
    dcIn = x;
    const auto u = static_cast<float>(dcOut);

    highPass = (u + highPass - highPassIn) * p75;
    highPassIn = u;
    low3180 = (1.0 - p3180) * u + p3180 * low3180;
    low318 = (1.0 - p318) * low3180 + p318 * low318;

    const double v = u + ((low318 + highPass) * 0.5 - u) * 0.006;
    const double tone = shared ? clamp01(0.27f * shared->s[1] + 0.38f * shared->s[3] + 0.18f * shared->s[4]
                                         + 0.09f * shared->s[5] + 0.08f * shared->s[7])
                               : 0.0;
    const double drive = 0.0012 * level + 0.00045 + 0.0001 * tone;

    const double w = (1.0 - hs) * (v + previousV) * 0.5 + hs * shapeState;
    shapeState = (1.0 - hs) * v + hs * w;
    const double t1 = std::tanh(w - drive * w * w);
    const double t2 = std::tanh(shapeState - drive * shapeState * shapeState);
    outState = hs * ((1.0 - hs) * t1 + hs * outState) + (1.0 - hs) * t2;
    previousV = v;
    return static_cast<float>(x + 0.1 * (outState - x));
}

VinylPhonoStage::VinylPhonoStage(double sampleRate, const VinylProgramAnalyzer* programmeAnalyzer,
                                 const VinylModulationAnalyzer* modulationAnalyzer, VinylSharedState* sharedState)
    : programme(programmeAnalyzer), modulation(modulationAnalyzer), shared(sharedState),
      leftChannel(sampleRate, sharedState), rightChannel(sampleRate, sharedState), level(8.0f, sampleRate),
      lowLeft(1850.0f, sampleRate), lowRight(1850.0f, sampleRate)
{
}

void VinylPhonoStage::process(float& left, float& right)
{
    const double e = level.run((std::abs(left) + std::abs(right)) * 0.5f);
    if (shared)
    {
        auto& s = shared->s;
        smooth(s[3], clamp01(static_cast<float>((0.2f * s[1] + 0.66f + 0.14f * s[2]) * e)), 0.0065f);
    }

    const float l = leftChannel.process(left, e);
    const float r = rightChannel.process(right, e);
    const double lowL = lowLeft.run(l);
    const double lowR = lowRight.run(r);

    double bal = 0.0, cLow = 0.0065, cHigh = 0.0105;
    if (shared)
    {
        const auto& s = shared->s;
        bal = clampf(20.0f * (s[15] - 1.0f), -0.012f, 0.012f);
        cLow = clampf(0.0015f * s[9] + 0.0065f + 0.0008f * s[3], 0.0055f, 0.0095f);
        cHigh = clampf(0.0025f * s[9] + 0.0105f + 0.001f * s[3] + 0.0014f * (1.0f - clamp01(s[18])) + 0.0008f * s[21],
                       0.009f, 0.0165f);
    }
    const double highL = l - lowL, highR = r - lowR;
    left = static_cast<float>(l + (1.0 + bal) * (cLow * (lowR - lowL) + cHigh * (highR - highL)));
    right = static_cast<float>(r + (1.0 - bal) * (cLow * (lowL - lowR) + cHigh * (highL - highR)));
}

// ---------------------------------------------------------------------------------------------

VinylSurfaceStage::VinylSurfaceStage(double sampleRate, const VinylProgramAnalyzer* programmeAnalyzer,
                                     const VinylModulationAnalyzer* modulationAnalyzer)
    : programme(programmeAnalyzer), modulation(modulationAnalyzer), rate(sampleRate), lowLeft(240.0f, sampleRate),
      lowRight(240.0f, sampleRate), highEnvelope(88.0f, sampleRate), level(125.0f, sampleRate),
      p6800(vinylPole(6800.0f, sampleRate)), p4700(vinylPole(4700.0f, sampleRate)),
      hc((1.0 + vinylPole(1900.0f, sampleRate)) * 0.5), hn((1.0 + vinylPole(3600.0f, sampleRate)) * 0.5)
{
    schedule();
}

void VinylSurfaceStage::schedule()
{
    elapsed = 0.0;
    interval = 0.65 + 1.25 * random.uniform(0.0f, 1.0f);
}

void VinylSurfaceStage::process(float& left, float& right)
{
    const double lowL = lowLeft.run(left);
    const double lowR = lowRight.run(right);
    left = static_cast<float>(0.9965 * lowL + 0.0035 * lowR + (left - lowL));
    right = static_cast<float>(0.9965 * lowR + 0.0035 * lowL + (right - lowR));

    const float A1 = programme ? programme->a1 : 1.0f, A2 = programme ? programme->a2 : 1.0f;
    const float C1 = modulation ? modulation->c1 : 1.0f;
    const double hv = highEnvelope.run(std::abs(right - lowR) + std::abs(left - lowL));
    const double duckClick = std::min(27.5 * hv, 0.965);

    const float hiss = (1.0f - std::min(6.2f * (std::abs(left) + std::abs(right)), 0.82f)) * random.normal()
                       * hissGain * (0.992f + 0.008f * A1) * (0.998f + 0.4f * (C1 - 1.0f));
    left += hiss;
    right += hiss;

    const double e125 = level.run((std::abs(left) + std::abs(right)) * 0.5f);
    const double gn = (0.96 + 0.04 * A2) * clampd(0.00138 * e125 + 0.00072, 0.0, 0.0022) * (0.999 + 0.2 * (C1 - 1.0));
    const double duckNoise = std::min(2.25 * e125 + 18.5 * hv, 0.948);

    // The two channels' noise values are consecutive samples of one stream.
    noiseLeft = static_cast<float>(0.993f * noiseLeft + 0.007 * gn * random.normal());
    noiseRight = static_cast<float>(0.993f * noiseRight + 0.007 * gn * random.normal());
    const double dL = (noiseLeft - previousNoiseRight) * hn;
    const double dR = (noiseRight - noiseLeft) * hn;
    previousNoiseRight = noiseRight;
    const double yL = (1.0 - p4700) * dL + p4700 * noiseState;
    const double yR = (1.0 - p4700) * dR + p4700 * yL;
    noiseState = yR;
    left += static_cast<float>((0.046 * yL + 0.28 * dL) * (1.0 - duckNoise));
    right += static_cast<float>((0.046 * yR + 0.28 * dR) * (1.0 - duckNoise));

    elapsed += 1.0 / rate;
    if (elapsed >= interval)
    {
        amplitude = 0.38f + 0.42f * random.uniform(0.0f, 1.0f);
        decay = 0.83f + 0.12f * random.uniform(0.0f, 1.0f);
        balance = 0.055f * (2.0f * random.uniform(0.0f, 1.0f) - 1.0f);
        body = 0.3f + 0.24f * random.uniform(0.0f, 1.0f);
        ring = 0.18f + 0.18f * random.uniform(0.0f, 1.0f);
        schedule();
    }

    if (amplitude > 0.0f)
    {
        const float x = amplitude * (2.0f * random.uniform(0.0f, 1.0f) - 1.0f);
        const double d = (x - clickPrevious) * hc;
        clickPrevious = x;
        const double ya = (1.0 - p6800) * d + p6800 * clickState;
        const double yb = p6800 * ya + (1.0 - p6800) * d;
        clickState = yb;
        const auto click =
            static_cast<float>((0.16 * ya + 0.58 * d + 0.07 * yb * ring) * clickGain * (1.0 - duckClick) * A2);
        left += (1.0f - balance) * click;
        right += 0.96f * (1.0f + balance) * click;
        amplitude *= decay;
        ring *= 0.9f;
        body *= 0.88f;
        if (amplitude < 0.008f && body < 0.02f && ring < 0.02f)
            amplitude = 0.0f;
    }
}

// ---------------------------------------------------------------------------------------------

VinylDelayLine::VinylDelayLine(double fs)
    : sampleRate(static_cast<float>(fs)),
      left(static_cast<size_t>(std::max(0.025 * fs, 2048.0)), 0.0f),
      right(left.size(), 0.0f)
{
}

void VinylDelayLine::process(float inLeft, float inRight, float speed, float& outLeft, float& outRight)
{
    const size_t n = left.size();
    left[write] = inLeft;
    right[write] = inRight;

    const float deviation = clampf(speed - 1.0f, -0.0012f, 0.0012f);
    const float moved = current + deviation;
    current = clampf((nominal - moved) * 1.5e-5f + moved, nominal - 18.0f, nominal + 18.0f);

    double position = static_cast<double>(write) - current;
    while (position < 0.0)
        position += static_cast<double>(n);
    const double whole = std::floor(position);
    const size_t i0 = static_cast<size_t>(whole) % n;
    const size_t i1 = (i0 + 1) % n;
    const auto fraction = static_cast<float>(position - whole);
    outLeft = left[i0] + (left[i1] - left[i0]) * fraction;
    outRight = right[i0] + (right[i1] - right[i0]) * fraction;
    write = (write + 1) % n;
}

} // namespace lumentide

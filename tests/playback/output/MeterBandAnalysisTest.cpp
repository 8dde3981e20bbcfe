/*
 * Compares MeterBandAnalysis with a direct computation written out here, feeding both the same
 * seeded noise and tones. One analysis object lives through all the rate changes, so anything left
 * over from an earlier rate would show up as a wrong level. Silence at the end pins the lowest
 * level and the cut-off for high bands.
 */
#include "playback/output/MeterBandAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace lumentide::app
{
namespace
{
// The analysis as it was computed before its tables: a sine and a cosine per sample and band.
MeterBandAnalysis::Levels directLevels(const std::vector<float>& samples, double fs)
{
    constexpr size_t n = MeterBandAnalysis::length;
    MeterBandAnalysis::Levels levels;
    for (size_t band = 0; band < levels.size(); ++band)
    {
        const double f = meterBandCentres[band];
        // Bands this close to half the rate stay without a value: at 8000 Hz the limit is 3920 Hz.
        if (f >= 0.49 * fs)
            continue;
        double re = 0.0, im = 0.0;
        const double omega = 2.0 * M_PI * f / fs;
        for (size_t j = 0; j < n; ++j)
        {
            const double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(j) / (n - 1));
            const double x = window * samples[j];
            re += x * std::cos(omega * static_cast<double>(j));
            im -= x * std::sin(omega * static_cast<double>(j));
        }
        // The window averages about one half and a sine puts half its amplitude at the positive
        // frequency, so 4 / n scales a tone on a band's centre back to its amplitude: 0.3 reads
        // about -10.5 dB. The lower bound keeps silence out of the logarithm.
        levels[band] = 20.0 * std::log10(std::max(1e-7, std::sqrt(re * re + im * im) * 4.0 / n));
    }
    return levels;
}

// Noise under a few tones, some on a band's centre and some between.
std::vector<float> programme(unsigned seed, double fs)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    std::vector<float> samples(MeterBandAnalysis::length);
    for (size_t j = 0; j < samples.size(); ++j)
    {
        const double t = static_cast<double>(j) / fs;
        samples[j] =
            noise(random)
            + static_cast<float>(0.3 * std::sin(2.0 * M_PI * 1000.0 * t) + 0.1 * std::sin(2.0 * M_PI * 3150.0 * t + 0.4)
                                 + 0.05 * std::cos(2.0 * M_PI * 63.0 * t));
    }
    return samples;
}
} // namespace

TEST(MeterBandAnalysis, GivesTheVeryLevelsOfTheDirectComputationAtEveryRateAndAfterRateChanges)
{
    MeterBandAnalysis analysis;
    unsigned seed = 1;
    // Back and forth, so that tables built again for a rate give the same levels as the first time.
    for (const double fs : {44100.0, 48000.0, 44100.0, 32000.0, 8000.0, 48000.0, 36000.0, 48000.0})
    {
        SCOPED_TRACE(fs);
        // The second pass measures a new signal at an unchanged rate.
        for (int pass = 0; pass < 2; ++pass)
        {
            const auto samples = programme(seed++, fs);
            const auto expected = directLevels(samples, fs);
            const auto levels = analysis.measure(samples.data(), fs);
            for (size_t band = 0; band < levels.size(); ++band)
            {
                SCOPED_TRACE(meterBandCentres[band]);
                // Must stop the test on a mismatch, since the expected level is dereferenced
                // below.
                ASSERT_EQ(levels[band].has_value(), expected[band].has_value());
                if (levels[band])
                {
                    // Exact equality of doubles: even reordering the arithmetic in directLevels
                    // can change a last bit and fail here.
                    EXPECT_EQ(*levels[band], *expected[band]);
                }
            }
        }
    }
    const auto silence = std::vector<float>(MeterBandAnalysis::length, 0.0f);
    const auto floor = analysis.measure(silence.data(), 36000.0);
    // The lower bound of 1e-7 in decibels: 20 * log10(1e-7) is -140.
    EXPECT_EQ(*floor[0], -140.0);
    EXPECT_EQ(*floor[10], -140.0);
    EXPECT_FALSE(floor[11].has_value()) << "18 kHz lies above 0.49 of 36 kHz";
}
} // namespace lumentide::app

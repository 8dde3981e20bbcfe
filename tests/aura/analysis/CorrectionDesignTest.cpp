/*
 * Checks the correction chain on synthetic responses: a measurement becomes a cut-only curve, the
 * curve becomes a linear-phase FIR, and the FIR's response is compared with the curve.
 * designCorrectionCurve() writes into the measurement it is given, so it runs before
 * designLinearPhaseFir() wherever a test wants a correction. Further tests cover the authority
 * drawn from the evidence and the frequency range that verification looks at.
 */
#include "aura/analysis/CorrectionDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace lumentide::ui;

namespace
{
// 96 log-spaced points from 20 Hz to 20 kHz with the given response.
ChannelMeasurement response(const std::function<double(double)>& db)
{
    ChannelMeasurement r;
    for (int i = 0; i < 96; ++i)
    {
        const double f = 20.0 * std::pow(1000.0, i / 95.0);
        r.frequency.push_back(f);
        r.measuredDb.push_back(db(f));
    }
    return r;
}

// A narrow resonance of the given height at the frequency (about a sixth of an octave wide).
ChannelMeasurement peakAt(double hz, double heightDb)
{
    // The peak spans only a few points of the grid: for 60 Hz and 10 dB, 0.12 octave up at about
    // 65 Hz leaves 3.7 dB.
    return response([=](double f) { return heightDb * std::exp(-std::pow(std::log2(f / hz) / 0.12, 2.0)); });
}
} // namespace

TEST(CorrectionDesign, AFlatResponseGivesASymmetricUnityGainFirOfEitherLength)
{
    auto flat = response([](double) { return 0.0; });
    designCorrectionCurve(flat, false, 0.0, 0.0);
    for (const double c : flat.correctionDb)
        EXPECT_EQ(c, 0.0);
    for (const int taps : {512, 4096})
    {
        const auto h = designLinearPhaseFir(flat, taps, 48000.0);
        ASSERT_EQ(static_cast<int>(h.size()), taps);
        // The sum of the taps is the gain at 0 Hz.
        EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), 1.0, 1e-5);
        for (int j = 0; j < taps / 2; ++j)
            EXPECT_FLOAT_EQ(h[static_cast<size_t>(j)], h[static_cast<size_t>(taps - 1 - j)]);
        const auto peak = std::max_element(h.begin(), h.end()) - h.begin();
        // An even length has its centre between two taps, so the equal pair 255 and 256 of 512
        // shares the maximum and rounding may favour either.
        EXPECT_TRUE(peak == taps / 2 - 1 || peak == taps / 2);
        // The Hann window leaves the ends at zero.
        EXPECT_NEAR(h.front(), 0.0f, 1e-7f);
        EXPECT_NEAR(firResponseDb(h, 0.0, 48000.0), 0.0, 1e-4);
        EXPECT_NEAR(firResponseDb(h, 1000.0, 48000.0), 0.0, 0.1);
    }
}

TEST(CorrectionDesign, RequestedTapCountsRoundToTheTwoLengths)
{
    const ChannelMeasurement empty;
    for (const auto& [request, length] :
         std::vector<std::pair<int, int>>{{1, 512}, {512, 512}, {513, 4096}, {9000, 4096}})
    {
        const auto h = designLinearPhaseFir(empty, request, 44100.0);
        ASSERT_EQ(static_cast<int>(h.size()), length) << request;
        // Without a measurement the filter is a single unit tap, at index 256 or 2048, which
        // passes the signal unchanged apart from delay.
        EXPECT_EQ(h[static_cast<size_t>(length / 2)], 1.0f);
        EXPECT_EQ(std::accumulate(h.begin(), h.end(), 0.0f), 1.0f);
    }
}

TEST(CorrectionDesign, ANarrowPeakIsCutWithinTheModesDepthAndDipsAreNeverFilled)
{
    for (const auto& [supreme, deepest] : std::vector<std::pair<bool, double>>{{false, 4.5}, {true, 7.0}})
    {
        auto room = peakAt(60.0, 10.0);
        designCorrectionCurve(room, supreme, 0.0, 0.0);
        const double cut = *std::min_element(room.correctionDb.begin(), room.correctionDb.end());
        EXPECT_GE(cut, -deepest - 1e-12);
        EXPECT_LT(cut, -1.0);
        // The deepest cut sits on a grid point, and 60 Hz falls between those at about 59.5 and 64
        // Hz, hence the tolerance.
        EXPECT_NEAR(correctionAt(room, 60.0), cut, 1.0);
        // Below the first point at 20 Hz the curve holds its first value.
        EXPECT_EQ(correctionAt(room, 10.0), room.correctionDb.front());
        // 4096 taps follow the cut; far from it the FIR stays flat.
        const auto h = designLinearPhaseFir(room, supreme ? 4096 : 512, 48000.0);
        // At 48 kHz, 512 taps resolve about 94 Hz, too coarse for a narrow peak at 60 Hz, so
        // nothing is asked of the short filter there; 4096 taps resolve about 12 Hz.
        if (supreme)
        {
            EXPECT_LT(firResponseDb(h, 60.0, 48000.0), -1.0);
        }
        EXPECT_NEAR(firResponseDb(h, 5000.0, 48000.0), 0.0, 0.2);

        auto dip = peakAt(200.0, -12.0);
        designCorrectionCurve(dip, supreme, 0.9, 0.5);
        for (const double c : dip.correctionDb)
            EXPECT_LE(c, 0.0);
    }
}

TEST(CorrectionDesign, WeakEvidenceCutsLessButAZeroedMeasurementCutsFully)
{
    // Both copies are taken before either design, since designing changes its argument.
    auto full = peakAt(80.0, 10.0), weak = full;
    designCorrectionCurve(full, false, 0.0, 0.0);  // s = 1
    designCorrectionCurve(weak, false, 0.15, 0.0); // authority 0: s = 0.1
    const double fullCut = *std::min_element(full.correctionDb.begin(), full.correctionDb.end());
    const double weakCut = *std::min_element(weak.correctionDb.begin(), weak.correctionDb.end());
    EXPECT_NEAR(weakCut, 0.1 * fullCut, 0.05 * std::abs(fullCut));
}

TEST(CorrectionDesign, AuthorityFollowsEvidenceAndNeverExceedsTheModeCap)
{
    AuthorityInputs in;
    in.micReady = true;
    in.profileTrust = 1.0;
    in.decayConfidence = 1.0;
    in.measurementConfidence = 0.19;
    // Just below the 0.2 step the base is zero, and full trust and decay confidence cannot lift
    // it.
    EXPECT_EQ(correctionAuthorityFor(in), 0.0);
    in.measurementConfidence = 1.0;
    EXPECT_NEAR(correctionAuthorityFor(in), 0.58, 1e-12);
    in.supreme = true;
    EXPECT_NEAR(correctionAuthorityFor(in), 0.86, 1e-12);
    in.calibrationFileLoaded = true; // trust 0.95
    // The file's trust replaces the profile's 1.0, so loading it lowers the result slightly here.
    EXPECT_LT(correctionAuthorityFor(in), 0.86);
    // The calibration file is still loaded, yet a microphone that is not ready wins over it; about
    // 0.301 remains.
    in.micReady = false; // trust 0: 0.86 x 1 x 0.35
    EXPECT_NEAR(correctionAuthorityFor(in), 0.86 * 0.35, 1e-12);
    // The base jumps at 0.2 and is continuous at 0.45 and 0.7.
    EXPECT_NEAR(evidenceBase(0.2), 0.25, 1e-12);
    EXPECT_NEAR(evidenceBase(0.45 - 1e-12), evidenceBase(0.45), 1e-9);
    EXPECT_NEAR(evidenceBase(0.7 - 1e-12), evidenceBase(0.7), 1e-9);
}

TEST(CorrectionDesign, VerificationEndsAt12kHzOrAtFortyTwoHundredthsOfTheRate)
{
    ChannelMeasurement r;
    r.frequency = {30.0, 100.0, 9000.0, 9300.0, 11900.0, 12100.0};
    r.correctionDb = {-9.0, -0.5, -1.0, -2.0, -3.0, -8.0};
    const auto impulse = designLinearPhaseFir(ChannelMeasurement{}, 512, 44100.0); // 0 dB everywhere
    // The filter is flat, so the deviation is the size of the correction itself. The limit is 12
    // kHz, as 0.42 x 44100 = 18522 lies above it: 11900 Hz counts with 3 dB, while 12100 Hz and
    // the 9 dB at 30 Hz stay out.
    EXPECT_NEAR(maxFirDeviationDb(r, impulse, 44100.0), 3.0, 1e-6);
    // Here 0.42 x 22050 = 9261 Hz is the lower limit, so 9000 Hz is the last point to count.
    EXPECT_NEAR(maxFirDeviationDb(r, impulse, 22050.0), 1.0, 1e-6);
    EXPECT_EQ(maxFirDeviationDb(r, {}, 44100.0), 0.0);
    EXPECT_EQ(firResponseDb({}, 100.0, 44100.0), 0.0);
    EXPECT_EQ(firResponseDb(impulse, 100.0, 1000.0), 0.0);
    // A silent filter reports a floor instead of minus infinity.
    EXPECT_EQ(firResponseDb(std::vector<float>(8, 0.0f), 100.0, 44100.0), -160.0);
}

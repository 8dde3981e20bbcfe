#pragma once

#include "aura/analysis/ChannelMeasurement.h"

#include <vector>

namespace lumentide::ui
{
// What the correction may do: the mode, the microphone's trust and the room evidence. Pure; any thread.
struct AuthorityInputs
{
    bool supreme = false;
    bool micReady = false;
    bool calibrationFileLoaded = false;
    double profileTrust = 0.0;
    double measurementConfidence = 0.0;
    double decayConfidence = 0.0;
};

// 0.86 in SUPREME, 0.58 in NATURAL: the most authority a mode allows.
double modeCap(bool supreme);

// The microphone trust: 0 without a ready microphone, 0.95 with a calibration file, else the profile's.
double microphoneTrust(bool micReady, bool calibrationFileLoaded, double profileTrust);

// The evidence base the measurement confidence gives (0 below 0.2).
double evidenceBase(double measurementConfidence);

// The correction authority 0..1 (never above the mode cap).
double correctionAuthorityFor(const AuthorityInputs& inputs);

// Fills the record's correction curve: cuts only, of local peaks, lighter at high frequencies and
// with weaker evidence. Leaves a record without response untouched.
void designCorrectionCurve(ChannelMeasurement& record, bool supreme, double measurementConfidence,
                           double correctionAuthority);

// The linear-phase FIR (512 taps for requests up to 512, else 4096) that realises the curve at the
// rate, by frequency sampling with direct cosine sums, Hann-windowed and normalised to unity at DC.
std::vector<float> designLinearPhaseFir(const ChannelMeasurement& record, int requestedTaps, double sampleRate);

// The curve a FIR of this length can follow at the rate: smoothed over the filter's frequency
// resolution (rate / taps), so that structure narrower than that is not asked for; wider structure
// keeps its depth. The FIR is designed from it and verified against it.
ChannelMeasurement realisableCorrection(const ChannelMeasurement& record, int requestedTaps, double sampleRate);

// The curve at any frequency, interpolated in log frequency.
double correctionAt(const ChannelMeasurement& record, double frequencyHz);

// The FIR's magnitude response in dB (floored at -160; 0 without taps or at rates up to 1 kHz).
double firResponseDb(const std::vector<float>& taps, double frequencyHz, double sampleRate);

// The largest difference between the FIR's response and the curve from 35 Hz to min(0.42 x rate, 12 kHz).
double maxFirDeviationDb(const ChannelMeasurement& record, const std::vector<float>& taps, double sampleRate);
} // namespace lumentide::ui

#pragma once

#include "aura/analysis/ChannelMeasurement.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace lumentide::ui
{
// The five pass records of one loudspeaker.
using PassRecords = std::array<ChannelMeasurement, 5>;

// The SNR a pass needs: the microphone's validated SNR less 6 dB, within 5..8 dB.
double passSnrMinimum(double micSnrDb);

// A pass record with a response, signal clear of the noise, enough SNR and no clipping.
bool isValidPass(const ChannelMeasurement& record, double snrMinimumDb);

// 1 for responses of the same shape (level offsets ignored), 0 at 5 dB RMS of shape difference.
double responseSimilarity(const ChannelMeasurement& a, const ChannelMeasurement& b);

// Agreement of two passes of one side: mostly shape, a little arrival timing.
double passAgreement(const ChannelMeasurement& a, const ChannelMeasurement& b);

// Up to three valid passes, best agreeing first.
std::vector<int> selectConsensusPasses(const PassRecords& records, double snrMinimumDb);

// The mean agreement over the pairs of the selected passes (0 with fewer than two).
double passRepeatability(const PassRecords& records, const std::vector<int>& selected);

// One record from the selected passes: median responses and decays, mean levels and timing.
ChannelMeasurement buildConsensusMeasurement(const PassRecords& records, const std::vector<int>& selected,
                                             double repeatability);

// The left/right arrival geometry of a room measurement.
struct RoomGeometry
{
    bool resolved = false;
    double directPathDeltaMetres = 0.0;
    double timingConsensus = 0.0;
    double timingSpreadCm = 0.0;
    double geometryConfidence = 0.0;
    double leftBoundaryInfluence = 0.0;
    double rightBoundaryInfluence = 0.0;
};

// Everything one room measurement yields before the correction is designed.
struct RoomEvaluation
{
    int validLeft = 0, validRight = 0;
    std::vector<int> selectedLeft, selectedRight;
    double repeatability = 0.0;
    ChannelMeasurement left, right;
    double decayConfidence = 0.0;
    RoomGeometry geometry;
    // Enough valid and selected passes on both sides.
    bool enoughEvidence() const;
};

RoomEvaluation evaluateRoomPasses(const PassRecords& left, const PassRecords& right, double micSnrDb);

// The room-wide decay confidence from the two consensus records.
double roomDecayConfidence(const ChannelMeasurement& left, const ChannelMeasurement& right);

// The geometry from the passes' arrival times and the consensus records' reflections.
RoomGeometry roomGeometry(const PassRecords& left, const PassRecords& right, double snrMinimumDb,
                          const ChannelMeasurement& roomLeft, const ChannelMeasurement& roomRight);

// The confidence of the whole measurement from the channels, the repeatability and the microphone.
double roomMeasurementConfidence(const ChannelMeasurement& left, const ChannelMeasurement& right, double repeatability,
                                 double microphoneTrust);

// Why a room measurement failed, as the status line continues "ROOM MEASUREMENT FAILED - ".
juce::String roomFailureReason(const RoomEvaluation& evaluation, double measurementConfidence);
} // namespace lumentide::ui

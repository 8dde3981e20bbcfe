#pragma once

#include "aura/analysis/ChannelMeasurement.h"

#include <juce_core/juce_core.h>

namespace lumentide::ui
{
// The device part of a profile's file name: type + "_" + name, keeping letters, digits, '_' and '-'.
juce::String profileDeviceKey(const juce::String& deviceType, const juce::String& deviceName);

// "REFERENCE", "MEASUREMENT", "ASSISTED" or "LIMITED" by the record's SNR, confidence and peak.
juce::String micQualityTier(const ChannelMeasurement& record);

// How far room measurements may trust a microphone of this SNR and confidence, 0..1.
double micProfileTrust(double snrDb, double confidence);

// What a microphone profile records besides the measurement.
struct MicProfileContext
{
    juce::String deviceName, deviceType;
    double sampleRate = 0.0;
    juce::String sweepPath;
    juce::String createdUtc;
};
juce::var micProfileVar(const ChannelMeasurement& record, const MicProfileContext& context);

// What a microphone profile restores.
struct MicProfileValues
{
    double snrDb = 0.0, peak = 0.0, noiseRms = 0.0, signalRms = 0.0, confidence = 0.0;
    double trust = 0.0; // the stored trust within 0..1, else micProfileTrust of snrDb and confidence
    juce::String qualityTier;
};
// The values of a microphone profile (a missing number, or one that is not finite, reads as 0; such
// a trust as a missing one); false when the profile is no object or belongs to another device.
bool readMicProfile(const juce::var& profile, const juce::String& deviceName, MicProfileValues& values);
// A restored microphone good enough to measure rooms with.
bool isUsableMicProfile(const MicProfileValues& values);

// The flat companion ".cal" file of a microphone profile (LF lines; written with CR LF).
juce::String micCalibrationText(const juce::String& deviceName, const juce::String& tier, double snrDb);

// One channel of a room profile, and its reading back (false when the response is unusable or
// larger than a measurement makes).
juce::var channelToVar(const ChannelMeasurement& record);
bool readChannel(const juce::var& value, ChannelMeasurement& record);

// The points of a measured response (20 Hz to 20 kHz); a profile never holds more.
inline constexpr size_t roomProfilePoints = 96;
// Whether a channel object's response arrays hold no more than that; a profile file larger than
// that is no profile this player wrote and is not designed from.
bool channelWithinProfilePoints(const juce::var& channel);
// The most bytes a profile file may have: a few times what 96 points per array take.
inline constexpr juce::int64 maxProfileFileBytes = 256 * 1024;

// The room-wide results a room profile keeps beside its two channels.
struct RoomProfileValues
{
    double repeatability = 0.0, measurementConfidence = 0.0, correctionAuthority = 0.0;
    bool geometryResolved = false;
    double directPathDeltaMetres = 0.0, timingConsensus = 0.0, timingSpreadCm = 0.0, geometryConfidence = 0.0,
           leftBoundaryInfluence = 0.0, rightBoundaryInfluence = 0.0, decayConfidence = 0.0;
    bool modeSupreme = false;
};
inline const char* roomProfileSchema = "lumentide.aura.room-profile.v1";
juce::var roomProfileVar(const juce::String& deviceName, const juce::String& deviceType, const juce::String& createdUtc,
                         const ChannelMeasurement& left, const ChannelMeasurement& right,
                         const RoomProfileValues& values);
RoomProfileValues readRoomProfileValues(const juce::var& profile);

// The JSON object a profile file holds, or a void value when it cannot be read. A file larger than
// any profile is refused unread; either failure is noted, so the next save keeps the file aside.
juce::var readProfileFile(const juce::File& file);

// A profile object as its single line of JSON.
juce::String profileJsonText(const juce::var& profile);
} // namespace lumentide::ui

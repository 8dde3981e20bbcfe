/*
 * Converts microphone and room measurements to JSON profiles and back, and judges how far a
 * microphone can be relied on. The writing functions build a juce::var tree that profileJsonText
 * turns into text; readProfileFile goes the other way and returns an object, or a void var when it
 * can't. The reading functions then take values out of that object by the same property names, so
 * a renamed key must change on both sides. Missing or non-finite numbers mostly become 0, which
 * keeps them from spreading into later calculations.
 */
#include "aura/profiles/AuraProfiles.h"

#include "platform/files/KeepAside.h"
#include "platform/files/TextFileLines.h"
#include "platform/text/CheckedValues.h"
#include "platform/text/NestingDepth.h"
#include "radio/json/JsonLineWriter.h"

#include <algorithm>
#include <cmath>

namespace lumentide::ui
{
namespace
{
// Shared by the band trust of a microphone profile and the rows of the calibration text, so both
// list the same frequencies.
constexpr double bandFrequencies[] = {20, 40, 80, 160, 315, 630, 1250, 2500, 5000, 10000, 16000, 20000};

// The floor of 1e-9 keeps an rms of 0 finite, at -180 dB. An rms of 0.1 gives -20.
double dbfs(double rms) { return 20.0 * std::log10(std::max(rms, 1e-9)); }

juce::var arrayOf(const double* values, size_t count)
{
    juce::Array<juce::var> array;
    for (size_t i = 0; i < count; ++i)
        array.add(values[i]);
    return array;
}

// A number that is not finite (a literal beyond a double's range) reads as 0, as a missing one does.
double finiteOr0(double value) { return std::isfinite(value) ? value : 0.0; }

// False means only that the value is no array; an empty array succeeds with an empty result. The
// output is cleared in both cases, so old points never survive.
bool readDoubleArray(const juce::var& value, std::vector<double>& out)
{
    out.clear();
    const auto* array = value.getArray();
    if (array == nullptr)
        return false;
    for (const auto& v : *array)
        out.push_back(finiteOr0(static_cast<double>(v)));
    return true;
}

void readBandArray(const juce::var& value, std::array<double, 7>& out)
{
    const auto* array = value.getArray();
    // All or nothing: without exactly seven entries the output keeps what it held before, so a
    // band is never paired with a value meant for another.
    if (array == nullptr || array->size() != 7)
        return;
    for (int i = 0; i < 7; ++i)
        out[static_cast<size_t>(i)] = finiteOr0(static_cast<double>(array->getReference(i)));
}

// A number of the object, 0 when missing.
double numberOf(const juce::var& object, const char* key)
{
    // Text that looks like a number is converted too, and the finite check runs after the
    // conversion, so a stored "nan" also ends as 0.
    return finiteOr0(static_cast<double>(object.getProperty(key, 0.0)));
}

// An array of the channel that holds more points than a measured response has.
bool holdsMorePointsThanAResponse(const juce::var& channel, const char* key)
{
    // Exactly roomProfilePoints entries are still accepted. A missing key or a value that is no
    // array counts as within the limit; whether the array is required is decided by readChannel.
    const auto* array = channel[key].getArray();
    return array != nullptr && array->size() > static_cast<int>(roomProfilePoints);
}
} // namespace

juce::String profileDeviceKey(const juce::String& deviceType, const juce::String& deviceName)
{
    // Other characters are dropped, not replaced, which leaves a key without spaces, dots or path
    // separators. "Windows Audio" with "Mic (USB)" becomes "WindowsAudio_MicUSB".
    return (deviceType + "_" + deviceName)
        .retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-");
}

juce::String micQualityTier(const ChannelMeasurement& r)
{
    // The tiers are tested from the strictest down, and all three limits of a tier must hold. An
    // SNR of 30 dB with a confidence of 0.10 and a peak of 0.5 misses the first tier on confidence
    // alone and is "MEASUREMENT".
    if (r.snrDb >= 28.0 && r.confidence >= 0.18 && r.peak < 0.97)
        return "REFERENCE";
    if (r.snrDb >= 18.0 && r.confidence >= 0.08 && r.peak < 0.985)
        return "MEASUREMENT";
    if (r.snrDb >= 10.0 && r.confidence >= 0.025 && r.peak < 0.995)
        return "ASSISTED";
    return "LIMITED";
}

double micProfileTrust(double snrDb, double confidence)
{
    // SNR carries 58 percent and confidence 42 percent. The SNR share rises from 0 at 6 dB to full
    // at 28 dB: with 17 dB and a confidence of 0.5, 0.5 * 0.42 + 0.5 * 0.58 gives 0.5.
    return std::clamp(confidence * 0.42 + std::clamp((snrDb - 6.0) / 22.0, 0.0, 1.0) * 0.58, 0.0, 1.0);
}

juce::var micProfileVar(const ChannelMeasurement& r, const MicProfileContext& c)
{
    auto* o = new juce::DynamicObject();
    // The var takes a counted reference to the new object at once and so owns it; o stays valid
    // for the calls below as long as profile exists.
    juce::var profile(o);
    o->setProperty("schema", "lumentide.aura.mic-profile.v3");
    o->setProperty("device", c.deviceName);
    o->setProperty("driver", c.deviceType);
    o->setProperty("profileKind", "AURA persistent microphone characterization");
    o->setProperty("absoluteLaboratoryCalibration", false);
    o->setProperty("frequencyCompensationApplied", false);
    o->setProperty("qualityTier", micQualityTier(r));
    o->setProperty("sampleRate", c.sampleRate);
    o->setProperty("noiseRms", r.noiseRms);
    o->setProperty("noiseDbfs", dbfs(r.noiseRms));
    o->setProperty("signalRms", r.signalRms);
    o->setProperty("signalDbfs", dbfs(r.signalRms));
    o->setProperty("snrDb", r.snrDb);
    o->setProperty("peak", r.peak);
    o->setProperty("confidence", r.confidence);
    o->setProperty("profileTrust", micProfileTrust(r.snrDb, r.confidence));
    o->setProperty("sweep", c.sweepPath);
    o->setProperty("createdUtc", c.createdUtc);
    o->setProperty("note", "Self-characterized by AURA. Safe for trust/authority gating; not an absolute factory "
                           "frequency-response calibration.");
    // The two factors are multiplied, so a weak SNR or a weak confidence alone pulls down the
    // trust of all bands. 20 dB with a confidence of 0.1 gives 0.5 * 0.5 = 0.25.
    const double base = std::clamp((r.snrDb - 8.0) / 24.0, 0.0, 1.0) * std::clamp(r.confidence / 0.2, 0.0, 1.0);
    juce::Array<juce::var> bands;
    for (const double f : bandFrequencies)
    {
        auto* band = new juce::DynamicObject();
        band->setProperty("frequencyHz", f);
        // Only the outermost bands, 20 Hz and 20 kHz, are reduced to 70 percent; 16 kHz lies on
        // the limit and keeps the full value. A base of 0.25 becomes 0.175 there.
        band->setProperty("trust", std::clamp(base * (f < 35.0 || f > 16000.0 ? 0.7 : 1.0), 0.0, 1.0));
        bands.add(juce::var(band));
    }
    o->setProperty("bandTrust", bands);
    return profile;
}

bool readMicProfile(const juce::var& profile, const juce::String& deviceName, MicProfileValues& values)
{
    // The name must match exactly, so a profile of another device is refused before any value is
    // changed.
    if (!profile.isObject() || profile["device"].toString() != deviceName)
        return false;
    values.snrDb = numberOf(profile, "snrDb");
    values.peak = numberOf(profile, "peak");
    values.noiseRms = numberOf(profile, "noiseRms");
    values.signalRms = numberOf(profile, "signalRms");
    values.confidence = numberOf(profile, "confidence");
    // A stored trust that is not finite counts as missing: "nan" (text reads as a number too) would
    // make the room's correction authority, and with it the correction curve, no number either.
    const double stored = static_cast<double>(profile.getProperty("profileTrust", 0.0));
    // The finite check has to come before the clamp, because a clamp does not remove a NaN. A
    // stored 1.4 becomes 1, while a missing value is computed again from the SNR and confidence
    // just read, so those must be filled first.
    values.trust = profile.hasProperty("profileTrust") && std::isfinite(stored)
                       ? std::clamp(stored, 0.0, 1.0)
                       : micProfileTrust(values.snrDb, values.confidence);
    values.qualityTier = profile["qualityTier"].toString();
    return true;
}

bool isUsableMicProfile(const MicProfileValues& values)
{
    // These limits are lower than those of the "ASSISTED" tier, so a profile can be usable and
    // still be rated "LIMITED": an SNR of 9 dB with a confidence of 0.02 and a peak of 0.5 is one.
    return values.snrDb >= 8.0 && values.peak < 0.995 && values.confidence >= 0.015;
}

juce::String micCalibrationText(const juce::String& deviceName, const juce::String& tier, double snrDb)
{
    juce::String text;
    text << "# Lumentide AURA persistent microphone profile\n"
         << "# Device: " << deviceName << "\n"
         << "# Quality tier: " << tier << "\n"
         << "# SNR: " << juce::String(snrDb, 2) << " dB\n"
         << "# IMPORTANT: neutral compensation. This is not an absolute laboratory frequency calibration.\n";
    // Each row holds a frequency and a correction of zero, such as "20.0 0.000", so the table
    // leaves the response unchanged.
    for (const double f : bandFrequencies)
        text << juce::String(f, 1) << " 0.000\n";
    return text;
}

// Writes the property names that readChannel looks up. The response arrays keep their own lengths,
// while each band array is written with seven entries, the only length readBandArray accepts.
juce::var channelToVar(const ChannelMeasurement& r)
{
    auto* o = new juce::DynamicObject();
    juce::var channel(o);
    o->setProperty("frequency", arrayOf(r.frequency.data(), r.frequency.size()));
    o->setProperty("measuredDb", arrayOf(r.measuredDb.data(), r.measuredDb.size()));
    o->setProperty("correctionDb", arrayOf(r.correctionDb.data(), r.correctionDb.size()));
    o->setProperty("confidence", r.confidence);
    o->setProperty("peak", r.peak);
    o->setProperty("noiseRms", r.noiseRms);
    o->setProperty("signalRms", r.signalRms);
    o->setProperty("snrDb", r.snrDb);
    o->setProperty("directDelayMs", r.directDelayMs);
    o->setProperty("directCorrelation", r.directCorrelation);
    o->setProperty("firstReflectionDelayMs", r.firstReflectionDelayMs);
    o->setProperty("firstReflectionStrengthDb", r.firstReflectionStrengthDb);
    o->setProperty("reflectionCount", r.reflectionCount);
    o->setProperty("rt60Sec", arrayOf(r.rt60Sec.data(), 7));
    o->setProperty("edtSec", arrayOf(r.edtSec.data(), 7));
    o->setProperty("t20Sec", arrayOf(r.t20Sec.data(), 7));
    o->setProperty("t30Sec", arrayOf(r.t30Sec.data(), 7));
    o->setProperty("decayConfidence", arrayOf(r.decayConfidence.data(), 7));
    return channel;
}

bool readChannel(const juce::var& value, ChannelMeasurement& r)
{
    // The point limit is checked before anything is copied, so an oversized array in a file never
    // fills the vectors.
    if (!value.isObject() || !channelWithinProfilePoints(value))
        return false;
    // Frequencies and measured levels are required. When this or the last check fails, r may
    // already be partly overwritten, so callers must not use it after a false result.
    if (!readDoubleArray(value["frequency"], r.frequency) || !readDoubleArray(value["measuredDb"], r.measuredDb))
        return false;
    // The result is ignored on purpose: a channel without a correction curve is still valid and
    // ends up with an empty one.
    readDoubleArray(value["correctionDb"], r.correctionDb);
    r.confidence = numberOf(value, "confidence");
    r.peak = numberOf(value, "peak");
    r.noiseRms = numberOf(value, "noiseRms");
    r.signalRms = numberOf(value, "signalRms");
    r.snrDb = numberOf(value, "snrDb");
    r.directDelayMs = numberOf(value, "directDelayMs");
    r.directCorrelation = numberOf(value, "directCorrelation");
    r.firstReflectionDelayMs = numberOf(value, "firstReflectionDelayMs");
    r.firstReflectionStrengthDb = numberOf(value, "firstReflectionStrengthDb");
    r.reflectionCount = platform::jsonInt(value["reflectionCount"]);
    readBandArray(value["rt60Sec"], r.rt60Sec);
    readBandArray(value["edtSec"], r.edtSec);
    readBandArray(value["t20Sec"], r.t20Sec);
    readBandArray(value["t30Sec"], r.t30Sec);
    readBandArray(value["decayConfidence"], r.decayConfidence);
    // A response needs at least 8 points and one level for each frequency; without equal lengths,
    // code that walks both arrays by one index would run past the shorter.
    return r.frequency.size() >= 8 && r.measuredDb.size() == r.frequency.size();
}

bool channelWithinProfilePoints(const juce::var& channel)
{
    // Checks the three response arrays only. The band arrays need no limit here because
    // readBandArray ignores a wrong length.
    return !holdsMorePointsThanAResponse(channel, "frequency") && !holdsMorePointsThanAResponse(channel, "measuredDb")
           && !holdsMorePointsThanAResponse(channel, "correctionDb");
}

// Nests both channels as objects of their own and puts the values for the room beside them. Those
// names must match readRoomProfileValues, and each nested channel is read back with readChannel.
juce::var roomProfileVar(const juce::String& deviceName, const juce::String& deviceType, const juce::String& createdUtc,
                         const ChannelMeasurement& left, const ChannelMeasurement& right, const RoomProfileValues& v)
{
    auto* o = new juce::DynamicObject();
    juce::var profile(o);
    o->setProperty("schema", roomProfileSchema);
    o->setProperty("device", deviceName);
    o->setProperty("driver", deviceType);
    o->setProperty("createdUtc", createdUtc);
    o->setProperty("roomLeft", channelToVar(left));
    o->setProperty("roomRight", channelToVar(right));
    o->setProperty("repeatability", v.repeatability);
    o->setProperty("measurementConfidence", v.measurementConfidence);
    o->setProperty("correctionAuthority", v.correctionAuthority);
    o->setProperty("geometryResolved", v.geometryResolved);
    o->setProperty("directPathDeltaMetres", v.directPathDeltaMetres);
    o->setProperty("timingConsensus", v.timingConsensus);
    o->setProperty("timingSpreadCm", v.timingSpreadCm);
    o->setProperty("geometryConfidence", v.geometryConfidence);
    o->setProperty("leftBoundaryInfluence", v.leftBoundaryInfluence);
    o->setProperty("rightBoundaryInfluence", v.rightBoundaryInfluence);
    o->setProperty("decayConfidence", v.decayConfidence);
    o->setProperty("modeSupreme", v.modeSupreme);
    return profile;
}

// Can't fail: a missing number becomes 0 and a missing flag false, so a profile without some of
// the keys still loads. Values are not clamped to a range here.
RoomProfileValues readRoomProfileValues(const juce::var& p)
{
    RoomProfileValues v;
    v.repeatability = numberOf(p, "repeatability");
    v.measurementConfidence = numberOf(p, "measurementConfidence");
    v.correctionAuthority = numberOf(p, "correctionAuthority");
    v.geometryResolved = static_cast<bool>(p.getProperty("geometryResolved", false));
    v.directPathDeltaMetres = numberOf(p, "directPathDeltaMetres");
    v.timingConsensus = numberOf(p, "timingConsensus");
    v.timingSpreadCm = numberOf(p, "timingSpreadCm");
    v.geometryConfidence = numberOf(p, "geometryConfidence");
    v.leftBoundaryInfluence = numberOf(p, "leftBoundaryInfluence");
    v.rightBoundaryInfluence = numberOf(p, "rightBoundaryInfluence");
    v.decayConfidence = numberOf(p, "decayConfidence");
    v.modeSupreme = static_cast<bool>(p.getProperty("modeSupreme", false));
    return v;
}

juce::var readProfileFile(const juce::File& file)
{
    // The size is checked before the file is loaded, so a file above the bound is never read into
    // memory. The empty path, a missing file and an oversized one all give a void var.
    if (file == juce::File() || !file.existsAsFile() || !platform::withinSizeBound(file, maxProfileFileBytes))
        return {};
    // The depth limit guards the parser's recursion against deeply nested input, which a limit on
    // file size alone would still let through.
    const auto parsed = platform::parseJsonWithinDepth(platform::loadTextFile(file, platform::NotUtf8::replaced));
    platform::noteFileRead(file, parsed.isObject());
    // Valid JSON that is no object, such as a bare array or number, gives the same void result as
    // a failed parse, so callers need only one test.
    return parsed.isObject() ? parsed : juce::var();
}

juce::String profileJsonText(const juce::var& profile) { return toJsonLine(profile, 15); }
} // namespace lumentide::ui

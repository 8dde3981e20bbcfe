#include "aura/panel/AuraWorkspace.h"

#include "aura/profiles/AuraProfiles.h"
#include "aura/analysis/CorrectionDesign.h"
#include "platform/files/AppDataFolders.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/KeepAside.h"
#include "platform/files/TextFileLines.h"
#include "platform/text/NestingDepth.h"

namespace lumentide::ui
{
namespace
{
// The profile folder below "Aura", created when missing; none without a data folder.
juce::File profileFolder(const char* name)
{
    const auto data = platform::lumentideDataFolder();
    if (!data.isDirectory())
        return {};
    auto folder = data.getChildFile("Aura").getChildFile(name);
    folder.createDirectory();
    return folder;
}

juce::String profileTime() { return juce::Time::getCurrentTime().toISO8601(true); }

// The JSON object a profile file holds, or a void value when it cannot be read. A file larger than
// any profile is refused unread, and kept aside before it is replaced, as an unparsable one is.
juce::var readProfile(const juce::File& file)
{
    if (file == juce::File() || !file.existsAsFile() || !platform::withinSizeBound(file, maxProfileFileBytes))
        return {};
    const auto parsed = platform::parseJsonWithinDepth(platform::loadTextFile(file, platform::NotUtf8::replaced));
    platform::noteFileRead(file, parsed.isObject());
    return parsed.isObject() ? parsed : juce::var();
}

// A profile replaced whole; one that did not read cleanly is kept aside first.
void writeProfile(const juce::File& file, const juce::String& text)
{
    platform::replaceFileText(file, text, platform::LineEnds::crlf);
}
} // namespace

juce::File AuraWorkspace::micProfileFile() const
{
    const auto folder = profileFolder("MicProfiles");
    if (folder == juce::File())
        return {};
    return folder.getChildFile(profileDeviceKey(selectedDeviceType, selectedDeviceName) + "_AuraMicProfile.json");
}

juce::File AuraWorkspace::roomProfileFile() const
{
    const auto folder = profileFolder("RoomProfiles");
    if (folder == juce::File())
        return {};
    return folder.getChildFile(profileDeviceKey(selectedDeviceType, selectedDeviceName) + "_AuraRoomProfile.json");
}

void AuraWorkspace::saveMicProfile(const ChannelMeasurement& record, const juce::String& sweepPath)
{
    const auto file = micProfileFile();
    profileTrust = micProfileTrust(record.snrDb, record.confidence);
    if (file == juce::File())
        return;
    const MicProfileContext context{selectedDeviceName, selectedDeviceType, captureSampleRate.load(), sweepPath,
                                    profileTime()};
    writeProfile(file, profileJsonText(micProfileVar(record, context)));
    platform::replaceFileText(file.withFileExtension(".cal"),
                              micCalibrationText(selectedDeviceName, micQualityTier(record), record.snrDb),
                              platform::LineEnds::crlf);
    calibrationText = file.getFileName();
}

bool AuraWorkspace::loadMicProfile()
{
    if (selectedDeviceName.isEmpty())
        return false;
    const auto file = micProfileFile();
    const auto profile = readProfile(file);
    if (!profile.isObject() || profile["device"].toString() != selectedDeviceName)
        return false;
    auto& m = micMeasurement;
    m.snrDb = static_cast<double>(profile.getProperty("snrDb", 0.0));
    m.peak = static_cast<double>(profile.getProperty("peak", 0.0));
    m.noiseRms = static_cast<double>(profile.getProperty("noiseRms", 0.0));
    m.signalRms = static_cast<double>(profile.getProperty("signalRms", 0.0));
    m.confidence = static_cast<double>(profile.getProperty("confidence", 0.0));
    profileTrust = profile.hasProperty("profileTrust")
                       ? std::clamp(static_cast<double>(profile["profileTrust"]), 0.0, 1.0)
                       : micProfileTrust(m.snrDb, m.confidence);
    calibrationText = file.getFileName();
    micReady = m.snrDb >= 8.0 && m.peak < 0.995 && m.confidence >= 0.015;
    if (!micReady)
        return false;
    state = MicProfileReady;
    validateButton.setButtonText("RE-VALIDATE MIC");
    measureButton.setEnabled(true);
    setWorkflowMessage("MIC PROFILE RESTORED - " + profile["qualityTier"].toString() + " - MEASURE ROOM enabled");
    return true;
}

void AuraWorkspace::saveRoomProfile()
{
    if (!roomMeasured || selectedDeviceName.isEmpty())
        return;
    const auto file = roomProfileFile();
    if (file == juce::File())
        return;
    RoomProfileValues v;
    v.repeatability = repeatability;
    v.measurementConfidence = measurementConfidence;
    v.correctionAuthority = correctionAuthority;
    v.geometryResolved = geometryResolved;
    v.directPathDeltaMetres = directPathDeltaMetres;
    v.timingConsensus = timingConsensus;
    v.timingSpreadCm = timingSpreadCm;
    v.geometryConfidence = geometryConfidence;
    v.leftBoundaryInfluence = leftBoundaryInfluence;
    v.rightBoundaryInfluence = rightBoundaryInfluence;
    v.decayConfidence = decayConfidence;
    v.modeSupreme = modeSupreme;
    const auto profile = roomProfileVar(selectedDeviceName, selectedDeviceType, profileTime(), roomLeft, roomRight, v);
    writeProfile(file, profileJsonText(profile));
}

bool AuraWorkspace::loadRoomProfile()
{
    if (!micReady || selectedDeviceName.isEmpty())
        return false;
    const auto file = roomProfileFile();
    const auto profile = readProfile(file);
    if (!profile.isObject() || profile["schema"].toString() != roomProfileSchema
        || profile["device"].toString() != selectedDeviceName)
        return false;
    // More points than a measurement makes: refused as unreadable, so the next save keeps it aside.
    if (!channelWithinProfilePoints(profile["roomLeft"]) || !channelWithinProfilePoints(profile["roomRight"]))
    {
        platform::noteFileRead(file, false);
        return false;
    }
    ChannelMeasurement left, right;
    if (!readChannel(profile["roomLeft"], left) || !readChannel(profile["roomRight"], right))
        return false;
    roomLeft = std::move(left);
    roomRight = std::move(right);
    const auto v = readRoomProfileValues(profile);
    repeatability = v.repeatability;
    measurementConfidence = v.measurementConfidence;
    correctionAuthority = v.correctionAuthority;
    geometryResolved = v.geometryResolved;
    directPathDeltaMetres = v.directPathDeltaMetres;
    timingConsensus = v.timingConsensus;
    timingSpreadCm = v.timingSpreadCm;
    geometryConfidence = v.geometryConfidence;
    leftBoundaryInfluence = v.leftBoundaryInfluence;
    rightBoundaryInfluence = v.rightBoundaryInfluence;
    decayConfidence = v.decayConfidence;
    modeSupreme = v.modeSupreme;
    supremeButton.setToggleState(modeSupreme, juce::dontSendNotification);
    naturalButton.setToggleState(!modeSupreme, juce::dontSendNotification);
    roomMeasured = true;
    ++roomGeneration;
    updateCorrectionAuthority();
    designRoomCurves();
    const bool installed = verifyAndInstallCorrection();
    updateRoomGeometry();
    measureButton.setButtonText("RE-MEASURE ROOM");
    state = installed ? CorrectionAuthorized : MicProfileReady;
    setWorkflowMessage(
        "ROOM PROFILE RESTORED - persistent measurement active - press RE-MEASURE ROOM only when the room changes");
    return true;
}
} // namespace lumentide::ui

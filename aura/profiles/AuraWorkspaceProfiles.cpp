/*
 * Saves and restores a device's microphone and room measurements as JSON files named after the
 * device type and name. Saving copies members into a value object, turns it into a juce::var and
 * then into text; loading goes the other way and touches the members only once the file has been
 * accepted. The microphone comes first: loadRoomProfile gives up unless micReady is set, which
 * loadMicProfile does for a good enough profile. A restored room goes beyond display, because its
 * correction is designed and verified again from the stored responses.
 */
#include "aura/panel/AuraWorkspace.h"

#include "aura/profiles/AuraProfiles.h"
#include "aura/analysis/CorrectionDesign.h"
#include "platform/files/AppDataFolders.h"
#include "platform/files/AtomicFileWriter.h"
#include "platform/files/KeepAside.h"

namespace lumentide::ui
{
namespace
{
// The profile folder below "Aura", created when missing; none without a data folder.
juce::File profileFolder(const char* name)
{
    const auto data = platform::lumentideDataFolder();
    // The empty File returned here means there is nowhere to store profiles; the path builders
    // pass it on, and the save methods stop when they see it.
    if (!data.isDirectory())
        return {};
    auto folder = data.getChildFile("Aura").getChildFile(name);
    folder.createDirectory();
    return folder;
}

// JUCE writes local time with its offset from UTC, so the text still names one exact instant.
juce::String profileTime() { return juce::Time::getCurrentTime().toISO8601(true); }

// A profile replaced whole; one that did not read cleanly is kept aside first.
void writeProfile(const juce::File& file, const juce::String& text)
{
    platform::replaceFileText(file, text, platform::LineEnds::crlf);
}
} // namespace

// The type is part of the name so that one device under two driver types gets two files. Type
// "ASIO" and name "Mic 1" give "ASIO_Mic1_AuraMicProfile.json". Since the space is dropped, a
// device called "Mic1" would share that file, which is why loading also compares the device name
// stored inside.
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
    // Set before the folder check, so the running session has the new trust even when nothing can
    // be written.
    profileTrust = micProfileTrust(record.snrDb, record.confidence);
    if (file == juce::File())
        return;
    const MicProfileContext context{selectedDeviceName, selectedDeviceType, captureSampleRate.load(), sweepPath,
                                    profileTime()};
    writeProfile(file, profileJsonText(micProfileVar(record, context)));
    // The companion file sits beside the profile under the same name, with ".json" replaced by
    // ".cal".
    platform::replaceFileText(file.withFileExtension(".cal"),
                              micCalibrationText(selectedDeviceName, micQualityTier(record), record.snrDb),
                              platform::LineEnds::crlf);
    calibrationText = file.getFileName();
}

// Returns true only for a profile that is good enough to measure with. One that reads well but is
// too weak still leaves its values and trust in the members, with micReady false and the state and
// buttons untouched.
bool AuraWorkspace::loadMicProfile()
{
    if (selectedDeviceName.isEmpty())
        return false;
    const auto file = micProfileFile();
    MicProfileValues values;
    // Without a data folder the file is empty and its profile is no object, so this one test
    // covers that case as well as a damaged or foreign file.
    if (!readMicProfile(readProfileFile(file), selectedDeviceName, values))
        return false;
    auto& m = micMeasurement;
    m.snrDb = values.snrDb;
    m.peak = values.peak;
    m.noiseRms = values.noiseRms;
    m.signalRms = values.signalRms;
    m.confidence = values.confidence;
    profileTrust = values.trust;
    calibrationText = file.getFileName();
    micReady = isUsableMicProfile(values);
    if (!micReady)
        return false;
    state = MicProfileReady;
    validateButton.setButtonText("RE-VALIDATE MIC");
    measureButton.setEnabled(true);
    setWorkflowMessage("MIC PROFILE RESTORED - " + values.qualityTier + " - MEASURE ROOM enabled");
    return true;
}

// A room without a completed or restored measurement is not written, so an existing profile is not
// replaced by blank values.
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

// Each refusal happens before the first member is assigned, so a failed load leaves the current
// room measurement as it was.
bool AuraWorkspace::loadRoomProfile()
{
    if (!micReady || selectedDeviceName.isEmpty())
        return false;
    const auto file = roomProfileFile();
    const auto profile = readProfileFile(file);
    if (!profile.isObject() || profile["schema"].toString() != roomProfileSchema
        || profile["device"].toString() != selectedDeviceName)
        return false;
    // More points than a measurement makes: refused as unreadable, so the next save keeps it aside.
    if (!channelWithinProfilePoints(profile["roomLeft"]) || !channelWithinProfilePoints(profile["roomRight"]))
    {
        platform::noteFileRead(file, false);
        return false;
    }
    // Both channels are read into locals first; otherwise a bad right channel could leave a new
    // left one beside the old right.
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
    // The toggles are set without notification, so showing the restored mode does not act like a
    // click on either button.
    supremeButton.setToggleState(modeSupreme, juce::dontSendNotification);
    naturalButton.setToggleState(!modeSupreme, juce::dontSendNotification);
    roomMeasured = true;
    ++roomGeneration;
    // The design needs the restored channels, mode and results, so it follows their assignment,
    // and the verification follows the design.
    updateCorrectionAuthority();
    designRoomCurves();
    const bool installed = verifyAndInstallCorrection();
    updateRoomGeometry();
    measureButton.setButtonText("RE-MEASURE ROOM");
    // The restore counts as a success even if the correction is not installed; the state then
    // stays at MicProfileReady although the room is measured.
    state = installed ? CorrectionAuthorized : MicProfileReady;
    setWorkflowMessage(
        "ROOM PROFILE RESTORED - persistent measurement active - press RE-MEASURE ROOM only when the room changes");
    return true;
}
} // namespace lumentide::ui

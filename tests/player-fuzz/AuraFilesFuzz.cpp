// The AURA files a user picks or copies in, read from disk as the panel reads them: a microphone
// calibration file (its valid rows counted) and a microphone profile (the values it restores).
// Whatever the bytes, no more rows are counted than the text has lines, and a profile restores only
// finite numbers and a trust within 0..1, so nothing that is no number reaches the room's
// correction.
//
// Input: byte 0, bit 0: a calibration file (0) or a microphone profile (1); bit 1: the profile is
// read for the device it names itself rather than for another one. The rest is the file.
#include "aura/analysis/CalibrationFile.h"
#include "aura/profiles/AuraProfiles.h"
#include "platform/files/TextFileLines.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace ui = lumentide::ui;
namespace platform = lumentide::platform;

namespace
{
void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool isFinite(const ui::MicProfileValues& v)
{
    return std::isfinite(v.snrDb) && std::isfinite(v.peak) && std::isfinite(v.noiseRms) && std::isfinite(v.signalRms)
           && std::isfinite(v.confidence) && std::isfinite(v.trust);
}

void calibration(const juce::File& file, const std::uint8_t* data, std::size_t size)
{
    std::size_t lines = 1;
    for (std::size_t i = 0; i < size; ++i)
        lines += data[i] == '\n' || data[i] == '\r' ? 1 : 0;
    const int rows = ui::countCalibrationRows(platform::loadTextFile(file));
    require(rows >= 0 && static_cast<std::size_t>(rows) <= lines);
}

void micProfile(const juce::File& file, bool ownDevice)
{
    const auto profile = ui::readProfileFile(file);
    require(profile.isVoid() || profile.isObject());
    const auto device = ownDevice ? profile["device"].toString() : juce::String("Microphone (USB Audio CODEC)");
    ui::MicProfileValues values;
    if (!ui::readMicProfile(profile, device, values))
        return;
    require(profile.isObject() && isFinite(values) && values.trust >= 0.0 && values.trust <= 1.0);
    if (ui::isUsableMicProfile(values))
        require(ui::micProfileTrust(values.snrDb, values.confidence) >= 0.0);
}

// One file in a folder of this process's own, written anew for every input; removed at exit.
juce::File* folder = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = new juce::File(juce::File::createTempFile("aura-fuzz"));
    require(folder->createDirectory().wasOk());
    std::atexit([] { folder->deleteRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const auto file = folder->getChildFile("Profile_AuraMicProfile.json");
    // Written plainly: the framework's replacement syncs the file to disk, which would take most of
    // the run.
    std::FILE* out = std::fopen(file.getFullPathName().toRawUTF8(), "wb");
    require(out != nullptr && std::fwrite(data + 1, 1, size - 1, out) == size - 1 && std::fclose(out) == 0);
    if ((data[0] & 1) == 0)
        calibration(file, data + 1, size - 1);
    else
        micProfile(file, (data[0] & 2) != 0);
    return 0;
}

/*
 * Pins down the text and the reading rules of the microphone and room profiles. Records with
 * simple numbers are turned into JSON and compared with exact text, or damaged in one place and
 * read back. The expectations separate three outcomes: a profile refused as a whole, a field that
 * falls back to a default, and a value limited to its range. Stored profiles depend on these
 * formats, so a changed key, order or number format shows up here.
 */
#include "aura/profiles/AuraProfiles.h"

#include <gtest/gtest.h>

using namespace lumentide::ui;

namespace
{
// The two RMS levels are fixed and the SNR is passed in separately, so the SNR does not follow
// from them: 0.001 and 0.25 alone would give about 48 dB.
ChannelMeasurement micRecord(double snr, double confidence, double peak)
{
    ChannelMeasurement r;
    r.snrDb = snr;
    r.confidence = confidence;
    r.peak = peak;
    r.noiseRms = 0.001;
    r.signalRms = 0.25;
    return r;
}

// Steps of 20, 0.5 and 0.25 are exact in binary, so the curves can be compared with plain equality
// after a trip through text. The point count is the parameter because readChannel has limits on
// it.
ChannelMeasurement roomChannel(int points)
{
    ChannelMeasurement r;
    for (int i = 0; i < points; ++i)
    {
        r.frequency.push_back(20.0 * (i + 1));
        r.measuredDb.push_back(0.5 * i);
        r.correctionDb.push_back(-0.25 * i);
    }
    r.confidence = 0.75;
    r.reflectionCount = 2;
    r.rt60Sec.fill(0.4);
    return r;
}
} // namespace

TEST(ProfileFiles, QualityTiersAndDeviceKeys)
{
    // The first two records differ only in their peak: 0.97 instead of 0.5 costs a tier despite
    // the same SNR. In the fourth, a confidence of 0.5 and a low peak do not make up for 9 dB of
    // SNR.
    EXPECT_EQ(micQualityTier(micRecord(28.0, 0.2, 0.5)), "REFERENCE");
    EXPECT_EQ(micQualityTier(micRecord(28.0, 0.2, 0.97)), "MEASUREMENT");
    EXPECT_EQ(micQualityTier(micRecord(12.0, 0.03, 0.99)), "ASSISTED");
    EXPECT_EQ(micQualityTier(micRecord(9.0, 0.5, 0.1)), "LIMITED");
    EXPECT_EQ(profileDeviceKey("Windows Audio", "Microphone (USB Audio CODEC)"),
              "WindowsAudio_MicrophoneUSBAudioCODEC");
    // The accented letter and the brackets are dropped, not replaced, so both names give the same
    // key. The key alone cannot tell such devices apart.
    EXPECT_EQ(profileDeviceKey("ALSA", "Mic [é] 2"), profileDeviceKey("ALSA", "Mic 2"));
    // At 28 dB the trust is 0.58 plus 0.42 times the confidence, here 0.79. The confidence of 0.2
    // in the next test gives the 0.664 in its expected text.
    EXPECT_NEAR(micProfileTrust(28.0, 0.5), 0.5 * 0.42 + 0.58, 1e-12);
}

TEST(ProfileFiles, TheMicProfileIsOneLineInItsKeyOrder)
{
    // The name goes through fromUTF8 because it is not plain ASCII. The time carries an offset of
    // +01:00 and must come out as given, without conversion.
    MicProfileContext context{juce::String::fromUTF8("Mic è"), "ALSA", 48000.0, "/tmp/sweep.wav",
                              "2025-03-04T21:07:55.120+01:00"};
    const auto text = profileJsonText(micProfileVar(micRecord(28.0, 0.2, 0.5), context));
    // The whole text is compared, so key order, spacing and number format count: whole doubles
    // keep their ".0". The levels follow from the record, as 20 * log10(0.001) = -60. The lowest
    // and the highest band get less trust than the ten between them.
    EXPECT_EQ(
        text.toStdString(),
        std::string(
            R"({"schema": "lumentide.aura.mic-profile.v3", "device": "Mic è", "driver": "ALSA", )"
            R"("profileKind": "AURA persistent microphone characterization", "absoluteLaboratoryCalibration": false, )"
            R"("frequencyCompensationApplied": false, "qualityTier": "REFERENCE", "sampleRate": 48000.0, )"
            R"("noiseRms": 0.001, "noiseDbfs": -60.0, "signalRms": 0.25, "signalDbfs": -12.041199826559248, )"
            R"("snrDb": 28.0, "peak": 0.5, "confidence": 0.2, "profileTrust": 0.664, "sweep": "/tmp/sweep.wav", )"
            R"("createdUtc": "2025-03-04T21:07:55.120+01:00", "note": "Self-characterized by AURA. Safe for )"
            R"(trust/authority gating; not an absolute factory frequency-response calibration.", "bandTrust": [)"
            R"({"frequencyHz": 20.0, "trust": 0.583333333333333}, {"frequencyHz": 40.0, "trust": 0.833333333333333}, )"
            R"({"frequencyHz": 80.0, "trust": 0.833333333333333}, {"frequencyHz": 160.0, "trust": 0.833333333333333}, )"
            R"({"frequencyHz": 315.0, "trust": 0.833333333333333}, {"frequencyHz": 630.0, "trust": 0.833333333333333}, )"
            R"({"frequencyHz": 1250.0, "trust": 0.833333333333333}, {"frequencyHz": 2500.0, "trust": 0.833333333333333}, )"
            R"({"frequencyHz": 5000.0, "trust": 0.833333333333333}, {"frequencyHz": 10000.0, "trust": 0.833333333333333}, )"
            R"({"frequencyHz": 16000.0, "trust": 0.833333333333333}, {"frequencyHz": 20000.0, "trust": 0.583333333333333}]})"));
    const auto cal = micCalibrationText(juce::String::fromUTF8("Mic è"), "REFERENCE", 28.0).toStdString();
    // rfind with position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(cal.rfind("# Lumentide AURA persistent microphone profile\n# Device: Mic è\n"
                        "# Quality tier: REFERENCE\n# SNR: 28.00 dB\n",
                        0),
              0u);
    EXPECT_NE(cal.find("\n20.0 0.000\n40.0 0.000\n"), std::string::npos);
    // The last 15 characters are the 20 kHz line with the newlines on both sides of it, so the
    // file must end in a newline and nothing may follow that band.
    EXPECT_EQ(cal.substr(cal.size() - 15), "\n20000.0 0.000\n");
}

TEST(ProfileFiles, TheRoomProfileRoundTripsAndRejectsUnusableChannels)
{
    // Fields left unset are written too: decayConfidence appears as 0.0 in the expected ending.
    // The negative distance checks that the sign survives.
    RoomProfileValues values;
    values.repeatability = 0.9;
    values.geometryResolved = true;
    values.directPathDeltaMetres = -0.343;
    values.modeSupreme = true;
    const auto profile =
        roomProfileVar("Mic", "ALSA", "2025-03-04T21:07:55.120Z", roomChannel(8), roomChannel(8), values);
    const auto text = profileJsonText(profile);
    EXPECT_TRUE(
        text.startsWith(R"({"schema": "lumentide.aura.room-profile.v1", "device": "Mic", "driver": "ALSA", )"
                        R"("createdUtc": "2025-03-04T21:07:55.120Z", "roomLeft": {"frequency": [20.0, 40.0, )"));
    EXPECT_TRUE(text.contains(R"("reflectionCount": 2, "rt60Sec": [0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4], "edtSec": [)"));
    EXPECT_TRUE(text.endsWith(R"("decayConfidence": 0.0, "modeSupreme": true})"));
    EXPECT_FALSE(text.containsChar('\n'));

    const auto parsed = juce::JSON::parse(text);
    ChannelMeasurement left;
    ASSERT_TRUE(readChannel(parsed["roomLeft"], left));
    EXPECT_EQ(left.measuredDb, roomChannel(8).measuredDb);
    // Index 6 is the last of the seven bands, so the list was read to its end.
    EXPECT_EQ(left.rt60Sec[6], 0.4);
    EXPECT_EQ(left.reflectionCount, 2);
    const auto back = readRoomProfileValues(parsed);
    EXPECT_EQ(back.repeatability, 0.9);
    EXPECT_TRUE(back.geometryResolved && back.modeSupreme);
    EXPECT_EQ(back.directPathDeltaMetres, -0.343);

    struct Case
    {
        const char* what;
        // The function gets the var by reference so that a case can either replace the whole
        // channel or edit it in place.
        std::function<void(juce::var&)> change;
        bool accepted;
    };
    // The cases mark out the limits: 8 to 96 frequencies, with a measuredDb list of the same
    // length. A missing correctionDb is accepted, but one of 97 values is refused. A bad rt60Sec
    // or reflectionCount does not cost the channel; only that field is reset.
    const std::vector<Case> cases{
        {"7 frequencies", [](juce::var& c) { c = channelToVar(roomChannel(7)); }, false},
        {"measuredDb one short", [](juce::var& c) { c["measuredDb"].getArray()->removeLast(); }, false},
        {"no frequency", [](juce::var& c) { c.getDynamicObject()->removeProperty("frequency"); }, false},
        {"not an object", [](juce::var& c) { c = juce::var(3); }, false},
        {"rt60Sec of 6", [](juce::var& c) { c["rt60Sec"].getArray()->removeLast(); }, true},
        {"no correctionDb", [](juce::var& c) { c.getDynamicObject()->removeProperty("correctionDb"); }, true},
        {"96 frequencies", [](juce::var& c) { c = channelToVar(roomChannel(96)); }, true},
        {"97 frequencies", [](juce::var& c) { c = channelToVar(roomChannel(97)); }, false},
        {"correctionDb of 97",
         [](juce::var& c)
         { c.getDynamicObject()->setProperty("correctionDb", channelToVar(roomChannel(97))["correctionDb"]); },
         false},
        {"reflectionCount beyond an int",
         [](juce::var& c) { c.getDynamicObject()->setProperty("reflectionCount", 1e300); }, true},
    };
    for (const auto& c : cases)
    {
        // Copies of a var share the object behind it, so each case edits a channel built afresh.
        auto channel = channelToVar(roomChannel(8));
        c.change(channel);
        ChannelMeasurement r;
        EXPECT_EQ(readChannel(channel, r), c.accepted) << c.what;
        // The extra checks are chosen by the start of the case's text, so that start must stay
        // when a case is reworded.
        if (c.accepted && juce::String(c.what).startsWith("rt60"))
        {
            // Six values were still present, but a list of the wrong length is dropped as a whole,
            // so even the first band reads 0 and not 0.4.
            EXPECT_EQ(r.rt60Sec[0], 0.0);
        }
        if (c.accepted && juce::String(c.what).startsWith("reflectionCount"))
        {
            // 1e300 does not fit an int, and converting it directly would be undefined behaviour;
            // the count must read as 0.
            EXPECT_EQ(r.reflectionCount, 0);
        }
    }
}

TEST(ProfileFiles, AMicProfileRestoresOnlyFiniteNumbersForItsOwnDevice)
{
    struct Case
    {
        const char* what;
        const char* json;
        bool read;
        double snrDb, peak, confidence, trust;
    };
    // The trust expected when the stored one is missing or not finite: it is worked out again from
    // the SNR and confidence that were read.
    const double formula = micProfileTrust(30.0, 0.2);
    // A finite trust above 1 is limited to 1, while NaN and infinity count as missing. The other
    // numbers fall back to 0 in that case, and the trust is then computed from those zeros.
    const Case cases[] = {
        {"as written", R"({"device": "Mic", "snrDb": 30, "peak": 0.5, "confidence": 0.2, "profileTrust": 0.9})", true,
         30.0, 0.5, 0.2, 0.9},
        {"trust missing", R"({"device": "Mic", "snrDb": 30, "peak": 0.5, "confidence": 0.2})", true, 30.0, 0.5, 0.2,
         formula},
        {"trust beyond 1", R"({"device": "Mic", "snrDb": 30, "confidence": 0.2, "profileTrust": 7})", true, 30.0, 0.0,
         0.2, 1.0},
        // Text reads as a number, "nan" too; a literal beyond a double's range reads as infinity.
        {"trust \"nan\"", R"({"device": "Mic", "snrDb": 30, "confidence": 0.2, "profileTrust": "nan"})", true, 30.0,
         0.0, 0.2, formula},
        {"trust 1e999", R"({"device": "Mic", "snrDb": 30, "confidence": 0.2, "profileTrust": 1e999})", true, 30.0, 0.0,
         0.2, formula},
        {"numbers that are none", R"({"device": "Mic", "snrDb": "nan", "peak": 1e999, "confidence": "-inf"})", true,
         0.0, 0.0, 0.0, micProfileTrust(0.0, 0.0)},
        {"another device", R"({"device": "Mic 2", "snrDb": 30})", false, 0.0, 0.0, 0.0, 0.0},
        {"no object", R"([{"device": "Mic"}])", false, 0.0, 0.0, 0.0, 0.0},
    };
    for (const auto& c : cases)
    {
        MicProfileValues values;
        ASSERT_EQ(readMicProfile(juce::JSON::parse(c.json), "Mic", values), c.read) << c.what;
        // A refused profile ends its case here, so the zeros in those rows are placeholders and
        // are not compared.
        if (!c.read)
            continue;
        EXPECT_EQ(values.snrDb, c.snrDb) << c.what;
        EXPECT_EQ(values.peak, c.peak) << c.what;
        EXPECT_EQ(values.confidence, c.confidence) << c.what;
        // The trust may be computed, so it gets a tolerance of a few rounding steps; the other
        // values are stored numbers and must match exactly.
        EXPECT_DOUBLE_EQ(values.trust, c.trust) << c.what;
    }
}

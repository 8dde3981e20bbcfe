#pragma once
// The host's decoding paths, tried in the order the program chooses.
#include "radio-host/PipeProtocol.h"

#include <functional>
#include <string>

namespace lumentide::radiohost
{

class RadioPipe;

// Announces a stream: writes Codec, Format and (bits not 0) BitDepth.
using FormatCallback =
    std::function<bool(app::winradio::Codec codec, unsigned sampleRate, unsigned channels, unsigned bitsPerSample)>;
// One Audio record; refuses null samples, frames outside 1..65536 and channels outside 1..2.
using PcmCallback = std::function<bool(const float* samples, unsigned frames, unsigned channels)>;

// True once at least one block was accepted by the PCM callback.
bool decodeFlacStream(const std::string& url, const FormatCallback& onFormat, const PcmCallback& onPcm);
bool decodeOggStream(const std::string& url, const FormatCallback& onFormat, const PcmCallback& onPcm);

enum Mp3PathResult
{
    Mp3NothingDelivered = 1,
    Mp3Delivered = 2
};
// Writes its own Format(rate, 2) and Audio records.
int decodeMp3Stream(RadioPipe& pipe, const std::string& url);

// The general decoder (the last resort): both return the program's exit code and write End or
// Error themselves.
int runMediaStreamPath(RadioPipe& pipe, const std::string& url);
int runMediaProbePath(RadioPipe& pipe, const std::string& url);

} // namespace lumentide::radiohost

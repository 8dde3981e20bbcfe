#pragma once

#include "radio/session/RadioStreamFormat.h"
#include "radio/session/RadioPipeReader.h"

#include "platform/ipc/InboundPipe.h"
#include "platform/process/ChildProcess.h"

#include <string>

namespace lumentide::app
{
// Asks the decoder host what a stream carries (rate, channels, bit depth, codec) within a budget
// of timeoutMs for the connection and as much again for the answer. True when out holds a usable
// rate and channel count. Any thread; several probes may run at once. Reports no status.
bool probeRadioStream(const std::wstring& url, const std::wstring& codecHint, RadioStreamFormat& out, int timeoutMs);

// Reads one 16-byte record header, or gives up at the deadline.
bool readPipeHeaderUntil(RadioPipeReader& pipe, RadioPipeReader::Deadline deadline, uint8_t* destination);

// Reads the probe host's records into out (rate, channels, bit depth and codec as the host sent
// them) until End, Error, a header that is no record, the pipe's end or the deadline. True only at
// End: the host then ends by itself and need not be killed.
bool readProbeRecords(RadioPipeReader& pipe, RadioPipeReader::Deadline deadline, RadioStreamFormat& out);

// What a probe answers from the records read: a codec taken from the hint when the host named none,
// a bit depth only for lossless codecs; true when out holds a usable rate and channel count.
bool settleProbeFormat(const std::wstring& codecHint, RadioStreamFormat& out);

// Ends a probe: the pipe is closed; with terminate, a host not gone within 50 ms is killed (code 0);
// then up to 250 ms for it to end (a host that outlives that is reaped in the background).
void closeProbeHost(platform::ipc::InboundPipe& pipe, platform::process::ChildProcess& process, bool terminate);
} // namespace lumentide::app

#pragma once

#include "platform/ipc/InboundPipe.h"
#include "platform/process/ChildProcess.h"

#include <memory>
#include <string>
#include <vector>

namespace lumentide::app
{
// Starting the decoder host: where its program lies, a fresh pipe, the host spawned on it.
namespace radiohost
{
constexpr const char* programName = "lumentide-radio-decoder-host";

// The host beside the player, then in the two build folders above it; empty when none exists.
std::string findHostProgram(const std::string& playerPath);

// The host a run or probe uses: the test override when set, else the one beside this program.
// Empty when none is found; unavailable is set when this program's own path is unknown.
std::string hostProgram(bool& ownPathUnknown);

// Tests name a stand-in host (empty: look beside the player again).
void setHostProgramForTesting(const std::string& path);

// prefix + process id + "_" + milliseconds + "_" + a per-process sequence number, so two pipes
// made in the same millisecond never share a name.
std::string nextPipeName(const std::string& prefix);

// The name the host gets on its command line.
std::string pipeArgument(const std::string& pipeName);

std::string toUtf8(const std::wstring& text);

// A started host and the pipe it writes into. Shared, so the stop of another thread can wake and
// end them while the owning run still holds them.
struct Launch
{
    std::shared_ptr<platform::ipc::InboundPipe> pipe;
    std::shared_ptr<platform::process::ChildProcess> process;
};

// Creates the pipe, then starts program with arguments after "--pipe <pipe>"; false (and nothing
// left behind) when either fails.
bool launch(const std::string& program, const std::string& pipePrefix, int pipeBufferBytes,
            const std::vector<std::string>& arguments, Launch& started);
} // namespace radiohost
} // namespace lumentide::app

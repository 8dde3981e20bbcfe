#pragma once
// The public station directory as the real player reaches it, answered from loopback: in a mount
// namespace of the player's own, the directory's host names resolve to 127.0.0.1 (/etc/hosts) and
// a certificate made for them is the only one trusted (the system's bundle); openssl's s_server
// answers HTTPS on port 443 from a folder of files named by their request targets.
#include "tests/support/TempFolder.h"

#include <sys/types.h>

#include <string>

namespace lumentide::test
{
class LoopbackDirectory
{
public:
    // Serves the top stations' JSON; any other target is answered with a text that is no JSON.
    explicit LoopbackDirectory(const std::string& topStationsJson);
    ~LoopbackDirectory();
    LoopbackDirectory(const LoopbackDirectory&) = delete;
    LoopbackDirectory& operator=(const LoopbackDirectory&) = delete;

    // Whether the server answers; when not, why.
    bool isRunning() const { return problem.empty(); }
    const std::string& whyNotRunning() const { return problem; }
    // A program that starts the real player in that mount namespace, for PlayerProcess.
    std::string playerLauncher() const;

private:
    TempFolder folder;
    pid_t server = -1;
    std::string problem;
};
} // namespace lumentide::test

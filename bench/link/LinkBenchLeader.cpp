/*
 * Starts a leader node, keeps it up for the given seconds, then ends the process without running
 * the node's destructor.
 */
#include "bench/link/LinkBenchLeader.h"

#include "link/LinkNode.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace lumentide::bench
{
int runShiftedLeader(int seconds)
{
    distributed::LinkNode node;
    std::string error;
    if (!node.start("shifted-leader", {}, error))
        return 1;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::_Exit(0);
}
} // namespace lumentide::bench

#pragma once

#include "tests/support/NamespaceThread.h"

#include <memory>
#include <string>
#include <vector>

namespace lumentide::test
{
// Hosts for Link tests: one network namespace per host, each with a veth into a bridge that
// lives in the suite's own private namespace and has no uplink. Addresses come from a
// benchmarking range, used only inside these namespaces; everything is removed on destruction.
class RoomNetwork
{
public:
    explicit RoomNetwork(int hosts);
    ~RoomNetwork();

    bool ok() const { return ready; }
    NamespaceThread& host(int index) { return *hosts[static_cast<size_t>(index)]; }
    std::string address(int index) const;
    // Cuts a host off the bridge (its packets and those to it are lost) or puts it back.
    bool setConnected(int index, bool connected);

private:
    std::string prefix;
    std::vector<std::unique_ptr<NamespaceThread>> hosts;
    bool ready = false;
};
} // namespace lumentide::test

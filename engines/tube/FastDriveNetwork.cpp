/*
 * Runs one pass of a drive network over the shared values v and drive: follower rows first, then
 * macro groups, and a flush of the network slots last.
 */
#include "engines/tube/DriveNetworkRows.h"
#include "engines/tube/WideVectors.h"

namespace lumentide::tube::modulation
{
LUMENTIDE_EXTENDED_VECTORS void runFastDriveNetwork(const TubeModel& model, PairValues& v, DoublePair& drive,
                                                    const double* coefficients)
{
    runFollowerRows<true>(model, v, drive, model.fastDriveCoefficients.data(),
                          std::make_index_sequence<followerBlocks.size()>{});
    // Uses the caller's coefficients, unlike the follower rows, which read the model's own
    // fastDriveCoefficients.
    runMacroGroupsOf<true>(model, v, drive, coefficients);
    flushNetworkSlots(v, std::make_index_sequence<networkSlotCount>{});
}
} // namespace lumentide::tube::modulation

#include "playback/model/TransportModel.h"

// Operations whose behaviour arrives with later work: they exist so the Link callbacks and the
// constructor read as they will, and none of them claims to have done anything.
namespace lumentide::ui
{
bool TransportModel::engageRoomDsdLocalDsp(int) { return false; }

} // namespace lumentide::ui

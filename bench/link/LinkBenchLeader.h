#pragma once

namespace lumentide::bench
{
constexpr const char* shiftedLeaderFlag = "--shifted-leader";
// A leader that lives for the seconds given and then exits without a word.
int runShiftedLeader(int seconds);
} // namespace lumentide::bench

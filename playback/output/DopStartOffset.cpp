/*
 * Turns the time left until the target into frames and tells whether the start falls in this
 * buffer; an offset of bufferFrames with starts false means the whole buffer comes before it.
 */
#include "playback/output/DopStartOffset.h"

#include <algorithm>
#include <limits>

namespace lumentide::app
{
StartOffset dopStartOffset(uint64_t presentNs, int32_t bufferFrames, double rate, uint64_t targetNs)
{
    if (bufferFrames <= 0)
        return {0, false};
    if (targetNs == 0 || targetNs == std::numeric_limits<uint64_t>::max() || rate <= 0.0)
        return {bufferFrames, false};
    if (presentNs >= targetNs)
        return {0, true};
    const double frames = static_cast<double>(targetNs - presentNs) * rate / 1e9;
    if (frames >= bufferFrames)
        return {bufferFrames, false};
    // Rounds up so the payload does not begin early: 100.2 frames become 101, while exactly 100
    // stays 100.
    const auto whole = static_cast<int64_t>(frames + 0.999999999);
    return {static_cast<int32_t>(std::clamp<int64_t>(whole, 0, bufferFrames)), true};
}
} // namespace lumentide::app

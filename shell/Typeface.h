#pragma once

namespace lumentide::ui
{
// Makes the framework's default sans-serif face DejaVu Sans, so that text looks the same on every
// machine (and in screenshots). Call on the message thread before anything draws text.
void useStableSansSerifFace();
} // namespace lumentide::ui

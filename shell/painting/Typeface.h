#pragma once

namespace lumentide::ui
{
// Makes the framework's default sans-serif face DejaVu Sans, so that text looks the same on every
// machine (and in screenshots). A character DejaVu Sans lacks (Japanese, for one) is drawn from the
// face the system's font configuration chooses for it, instead of as an empty box. Call on the
// message thread before anything draws text.
void useStableSansSerifFace();
} // namespace lumentide::ui

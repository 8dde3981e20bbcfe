/*
 * Sets the name on JUCE's shared default LookAndFeel, so replacing that object later loses it.
 */
#include "shell/Typeface.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumentide::ui
{
void useStableSansSerifFace()
{
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName("DejaVu Sans");
}
} // namespace lumentide::ui

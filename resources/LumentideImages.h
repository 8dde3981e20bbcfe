#pragma once

// The player's embedded images (PNG bytes), compiled in from the files in resources/.
namespace lumentide::resources
{
extern const unsigned char lumentide_logo_png[];
extern const int lumentide_logo_pngSize;
extern const unsigned char lumentide_living_valve_png[];
extern const int lumentide_living_valve_pngSize;
extern const unsigned char vinyl_reference_phono_png[];
extern const int vinyl_reference_phono_pngSize;
} // namespace lumentide::resources

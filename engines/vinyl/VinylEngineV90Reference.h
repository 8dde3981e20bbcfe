#pragma once

#include "engines/ListeningModeEngines.h"

#include <memory>

namespace lumentide
{
// The one VinylEngine of the player: 96000 Hz, {1.0, 0.0015, 0.16, 0 dB, off}, not prepared.
std::unique_ptr<VinylEngine> createVinylEngineV90Reference();
} // namespace lumentide

/*
 * These four methods have empty bodies; calling them changes nothing.
 */
#include "shell/RadioPanel.h"

namespace lumentide::ui
{
void RadioPanel::loadState() {}

void RadioPanel::saveState() {}

void RadioPanel::toggleFavorite() {}

void RadioPanel::recordTrackHistory() {}
} // namespace lumentide::ui

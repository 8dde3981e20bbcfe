#pragma once

#include "shell/PagePlaceholder.h"

namespace lumentide::ui
{
class TransportModel;

// The AURA room-correction page component; it holds its place until the AURA work lands.
class AuraWorkspace : public PagePlaceholder
{
public:
    explicit AuraWorkspace(TransportModel&) : PagePlaceholder("AuraWorkspace") {}
};
} // namespace lumentide::ui

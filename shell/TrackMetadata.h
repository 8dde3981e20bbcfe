#pragma once

#include "shell/PagePlaceholder.h"

namespace lumentide::ui
{
class TransportModel;

// The now-playing panel of the TRANSPORT page; it holds its place until its own work lands.
class TrackMetadata : public PagePlaceholder
{
public:
    explicit TrackMetadata(TransportModel&) : PagePlaceholder("TrackMetadata") {}
};
} // namespace lumentide::ui

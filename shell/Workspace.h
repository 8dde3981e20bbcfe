#pragma once

#include "shell/PagePlaceholder.h"

namespace lumentide::ui
{
class AudioDeviceModel;
class TransportModel;

// The TRANSPORT page. Its controls are not built yet: it only holds its place in the shell.
class Workspace : public PagePlaceholder
{
public:
    Workspace(TransportModel&, AudioDeviceModel&) : PagePlaceholder("Workspace") {}
};
} // namespace lumentide::ui

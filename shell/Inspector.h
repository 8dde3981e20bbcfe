#pragma once

#include "shell/PagePlaceholder.h"

namespace lumentide::ui
{
class AudioDeviceModel;
class TransportModel;

// The output and signal-path inspector (kept hidden in the main window). Its controls are not built
// yet: it only holds its place in the shell.
class Inspector : public PagePlaceholder
{
public:
    Inspector(AudioDeviceModel&, TransportModel&) : PagePlaceholder("Inspector") {}
};
} // namespace lumentide::ui

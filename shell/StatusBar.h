#pragma once

#include "shell/PagePlaceholder.h"

namespace lumentide::ui
{
class AudioDeviceModel;
class TransportModel;

// The status strip (kept hidden in the main window). Its controls are not built yet: it only holds
// its place in the shell.
class StatusBar : public PagePlaceholder
{
public:
    StatusBar(AudioDeviceModel&, TransportModel&) : PagePlaceholder("StatusBar") {}
};
} // namespace lumentide::ui

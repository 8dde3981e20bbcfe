#pragma once

#include "shell/PagePlaceholder.h"

namespace lumentide::ui
{
class AudioDeviceModel;
class TransportModel;

// The library sidebar (kept hidden in the main window). Its controls are not built yet: it only
// holds its place in the shell.
class Sidebar : public PagePlaceholder
{
public:
    Sidebar(TransportModel&, AudioDeviceModel&) : PagePlaceholder("Sidebar") {}

    // Gives the search field keyboard focus with its text selected; there is no field yet.
    void focusSearch() {}
};
} // namespace lumentide::ui

#pragma once

#include "shell/PagePlaceholder.h"

namespace lumentide::ui
{
// The TRANSPORT page. Its controls are not built yet: it only holds its place in the shell.
class Workspace : public PagePlaceholder
{
public:
    Workspace() : PagePlaceholder("Workspace") {}
};
} // namespace lumentide::ui

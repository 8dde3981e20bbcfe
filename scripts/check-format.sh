#!/usr/bin/env bash
# Fails when a C++ source differs from what clang-format makes of it (the style is in .clang-format).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

#!/usr/bin/env bash
# Fails when the player's code hands image bytes to the framework's decoders, whose PNG and JPEG
# readers carry on past errors: images from outside are decoded by platform/images/ImageDecoder only.
# The program's own embedded images (resources::) may stay with the framework.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
pattern='ImageFileFormat::loadFrom|ImageCache::getFrom|(\.|->)decodeImage *\(|Drawable::createFromImage|findImageFormatFor'
if hits=$(git ls-files -z '*.cpp' '*.h' ':!tests/' ':!bench/' | xargs -0 grep -nE "$pattern" | grep -v 'resources::'); then
    echo "Decode images from outside with platform/images/ImageDecoder.h, not the framework:" >&2
    echo "$hits" >&2
    exit 1
fi

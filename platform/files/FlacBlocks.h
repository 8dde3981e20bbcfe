#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

// The metadata blocks of a FLAC stream, stepped through by their headers: a block's data is read
// only when its reader asks for it, so a comment block of any size costs one seek to pass.
namespace lumentide::platform
{
constexpr int flacStreamInfoBlock = 0, flacVorbisCommentBlock = 4, flacPictureBlock = 6;

// Gets a block's type and length with the stream at its data; returns false to stop the walk.
using FlacBlockVisitor = std::function<bool(juce::InputStream& in, int type, uint32_t length)>;

// Walks the blocks of the stream (an ID3v2 tag some taggers put first is stepped over), whatever each
// visit read, until the last block, the stream's end, a stop or 4096 blocks (real files have a
// handful; a file of empty blocks would otherwise keep a reader for seconds). False when the stream
// is no FLAC stream: no "fLaC", or no stream information block first.
bool visitFlacBlocks(juce::InputStream& in, const FlacBlockVisitor& visit);
} // namespace lumentide::platform

#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// Pictures embedded in audio files, read by the player's own bounded readers: the PICTURE blocks of
// a FLAC stream and the picture frames (APIC, PIC) of an ID3v2 tag at the start of a file (an MP3).
// Nothing but the file's headers is read, and tags are stepped over by their sizes rather than
// parsed, so a file with a great many tags costs no more than one with a few.
namespace lumentide::platform
{
// Gets each picture's bytes in file order; returns true once it has what it wants.
using PictureTaker = std::function<bool(const uint8_t* data, size_t size)>;

enum class PictureSearch
{
    taken,     // `take` took a picture
    noneThere, // a FLAC stream read through: no reader finds a picture in it
    notAll,    // the file may hold a picture these readers do not read (another container, or a tag
               // after an ID3v2 tag)
};

// The pictures of a regular file, offered to `take` until it takes one.
PictureSearch searchEmbeddedPictures(const juce::File& file, const PictureTaker& take);

// The same for bytes already read (tests and fuzzing).
PictureSearch searchEmbeddedPictures(juce::InputStream& in, const PictureTaker& take);
} // namespace lumentide::platform

// The tag readers of FLAC and WAV files on arbitrary bytes. The first byte picks the reader (bit 0:
// WAV, else FLAC), whether every value is asked for or every other one (bit 1) and whether the
// reading stops after the third tag (bit 2); the rest is the file. Every key and value must come out
// as well-formed text, the same value each time it is asked for. With bit 3 the readers of embedded
// pictures (FLAC and ID3v2) run instead, taking the first picture or (bit 4) none: every picture
// offered lies within the bytes or a copy the reader made.
#include "library/scan/FileTags.h"
#include "platform/shell/EmbeddedPicture.h"
#include "tests/player-fuzz/OutsideTextChecks.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t pick = data[0];
    juce::MemoryInputStream in(data + 1, size - 1, false);
    if ((pick & 8) != 0)
    {
        lumentide::platform::searchEmbeddedPictures(in,
                                                    [pick](const uint8_t* picture, size_t bytes)
                                                    {
                                                        // Read every byte, so that the sanitizer sees one
                                                        // outside what was read.
                                                        volatile uint8_t sum = 0;
                                                        for (size_t i = 0; i < bytes; ++i)
                                                            sum = static_cast<uint8_t>(sum + picture[i]);
                                                        return (pick & 16) == 0;
                                                    });
        return 0;
    }
    int tags = 0;
    const auto visit = [pick, &tags](const juce::String& key, const std::function<juce::String()>& value)
    {
        lumentide::fuzz::checkText(key);
        if ((pick & 2) != 0 || tags % 2 == 0)
        {
            const auto text = value();
            lumentide::fuzz::checkText(text);
            if (value() != text)
                std::abort();
        }
        ++tags;
        return (pick & 4) == 0 || tags < 3;
    };
    if ((pick & 1) != 0)
        lumentide::ui::visitWavTags(in, visit);
    else
        lumentide::ui::visitFlacComments(in, visit);
    return 0;
}

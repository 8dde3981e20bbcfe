#pragma once

#include "playback/decoding/WavContainer.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace lumentide::codec
{
// Plays a WAV file without reading it whole: the header is checked once at open, then frames are read
// from wherever the reader stands, as two float channels. One thread at a time; nothing is locked.
class WavStreamReader
{
public:
    // Null when the file opens and is one the player plays, else the text that tells why not.
    const wchar_t* open(const std::wstring& path);
    const WavContainer::Header& header() const { return format; }
    uint64_t position() const { return next; }

    // Up to n frames from the reader's place on; 0 at the end. Bytes the file no longer holds (it
    // shrank after the open) read as silence, so the length stays the one the header gave. A read
    // that fails (a share that gave up, or work let go) gives only the frames read whole before it and
    // sets failedReading(): the frames after it are not silence, only not read.
    uint64_t read(float* left, float* right, uint64_t n);
    // Moves to a frame, limited to the length.
    void seek(uint64_t frame);
    bool failedReading() const { return failed; }

private:
    struct CloseFile
    {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    std::unique_ptr<std::FILE, CloseFile> in;
    WavContainer::Header format;
    uint64_t next = 0;
    bool failed = false;
    std::vector<uint8_t> bytes; // the raw frames of the last read; keeps its capacity
};

constexpr const wchar_t* wavOpenFailedText = L"Impossibile aprire il file WAV";
} // namespace lumentide::codec

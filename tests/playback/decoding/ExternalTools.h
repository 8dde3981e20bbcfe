#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Fixtures made at run time by the command-line tools (sox, flac, lame, python3), each started with
// an argument vector, never through a shell. Header-only so the benchmarks can use it too.
namespace lumentide::test::tools
{
// Runs the command; true when it exits with 0. `output` receives what it printed.
inline bool run(const juce::StringArray& command, juce::String* output = nullptr)
{
    juce::ChildProcess process;
    if (!process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;
    const auto text = process.readAllProcessOutput();
    if (output != nullptr)
        *output = text;
    process.waitForProcessToFinish(120000);
    return process.getExitCode() == 0;
}

inline std::wstring widePath(const juce::File& file) { return file.getFullPathName().toWideCharPointer(); }

// One sine per channel (the last frequency repeats for further channels) at the given level, in a
// plain (tag 1 or 3) WAV, without dither, so every run gives the same file.
// encoding: "signed-integer" or "floating-point".
inline bool sineWav(const juce::File& wav, int rate, int bits, int channels, double seconds,
                    const juce::Array<double>& frequencies, double volume,
                    const juce::String& encoding = "signed-integer")
{
    juce::StringArray command{"sox",
                              "-D",
                              "-n",
                              "-r",
                              juce::String(rate),
                              "-b",
                              juce::String(bits),
                              "-e",
                              encoding,
                              "-c",
                              juce::String(channels),
                              "-t",
                              "wavpcm",
                              wav.getFullPathName(),
                              "synth",
                              juce::String(seconds)};
    for (int c = 0; c < channels; ++c)
        command.addArray({"sine", juce::String(frequencies[juce::jmin(c, frequencies.size() - 1)])});
    command.addArray({"vol", juce::String(volume)});
    return run(command);
}

// extra: further flac options (for example "--lax" for rates outside the subset).
inline bool flacFromWav(const juce::File& wav, const juce::File& flac, const juce::StringArray& extra = {})
{
    juce::StringArray command{"flac", "-s", "-f"};
    command.addArray(extra);
    command.addArray({wav.getFullPathName(), "-o", flac.getFullPathName()});
    return run(command);
}

inline bool mp3FromWav(const juce::File& wav, const juce::File& mp3, const juce::StringArray& extra = {})
{
    // 320 kbit/s: at lower rates lame takes a pure tone down by a few tenths of a dB.
    juce::StringArray command{"lame", "--quiet", "-b", "320"};
    command.addArray(extra);
    command.addArray({wav.getFullPathName(), mp3.getFullPathName()});
    return run(command);
}
} // namespace lumentide::test::tools

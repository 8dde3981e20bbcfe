#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reading the now-playing text stations put into their stream metadata: pure functions, any thread.
namespace lumentide::app
{
// Splits a StreamTitle into artist and title: key/value readings first, then " - ", " – ", " — ",
// " | "; otherwise the whole cleaned text is the title. Both empty when nothing usable remains.
void parseNowPlaying(const std::wstring& text, std::wstring& artist, std::wstring& title);
// Entities decoded, tracking tails cut, at most 180 characters, trimmed.
std::wstring cleanMetadataText(const std::wstring& text);
// The value of key=value, key:value or "key": value, the key starting a word; empty when absent.
std::wstring extractMetadataValue(const std::wstring& text, const std::wstring& key);
std::wstring firstMetadataValue(const std::wstring& text, const std::vector<std::wstring>& keys);
std::wstring decodeHtmlEntities(const std::wstring& text);
std::wstring trimWhitespace(const std::wstring& text);
std::wstring toLowerWide(const std::wstring& text);

// The radio page's own simpler reading of an artist or title field.
juce::String extractPanelMetadataValue(const juce::String& text, const juce::String& key);
juce::String panelMetadataField(const juce::String& text, bool wantArtist);

// The StreamTitle='...'; value of one metadata block, decoded; empty when there is none.
std::wstring streamTitleFromMetadata(const uint8_t* block, size_t length);
// Strict UTF-8 when the bytes are valid UTF-8, else Windows-1252 (the ANSI code page).
std::wstring decodeTitleBytes(const uint8_t* bytes, size_t length);
} // namespace lumentide::app

/*
 * Maps ASIO sample type codes to a packed size, a display name and a byte order through fixed
 * tables that hold no state; a size of 0 marks a type that is not accepted, even where a name
 * exists.
 */
#include "playback/output/AsioSampleTypes.h"

namespace lumentide::app
{
int32_t asioSampleTypeBytes(int32_t code)
{
    switch (code)
    {
    case 1:
    case 17:
        return 3;
    case 2:
    case 8:
    case 9:
    case 10:
    case 11:
    case 18:
    case 24:
    case 25:
    case 26:
    case 27:
        return 4;
    default:
        return 0;
    }
}

juce::String asioSampleTypeName(int32_t code)
{
    switch (code)
    {
    case 1:
        return "ASIO Int24 MSB";
    case 2:
        return "ASIO Int32 MSB";
    case 11:
        return "ASIO Int32 MSB / 24 valid bits";
    case 17:
        return "ASIO Int24 LSB";
    case 18:
        return "ASIO Int32 LSB";
    case 19:
        return "ASIO Float32 LSB (not byte-transparent)";
    case 20:
        return "ASIO Float64 LSB (not byte-transparent)";
    case 27:
        return "ASIO Int32 LSB / 24 valid bits";
    default:
        return "ASIO sample type " + juce::String(code);
    }
}

// A plain range test: codes 3 to 7 pass too, although their size is 0, so check
// asioSampleTypeBytes() as well.
bool asioSampleTypeIsBigEndian(int32_t code) { return code >= 1 && code <= 11; }
} // namespace lumentide::app

#pragma once
// Pieces of the general decoding path that need no network: the HRESULT values its Error records
// carry, and the conversion of decoded frames to interleaved float.
#include <cstddef>
#include <cstdint>
#include <vector>

struct AVFrame;

namespace lumentide::radiohost
{

// Error values in the HRESULT shape the player prints (FFmpeg errors are passed as their 32-bit
// pattern, which is negative and so reads as a failure).
namespace hresult
{
inline constexpr std::uint32_t fail = 0x80004005;                  // E_FAIL
inline constexpr std::uint32_t outOfMemory = 0x8007000E;           // E_OUTOFMEMORY
inline constexpr std::uint32_t moduleNotFound = 0x8007007E;        // ERROR_MOD_NOT_FOUND
inline constexpr std::uint32_t cannotConnect = 0x80072EFD;         // ERROR_WINHTTP_CANNOT_CONNECT
inline constexpr std::uint32_t unsupportedScheme = 0xC00D36C3;     // MF_E_UNSUPPORTED_SCHEME
inline constexpr std::uint32_t unsupportedByteStream = 0xC00D36C4; // MF_E_UNSUPPORTED_BYTESTREAM_TYPE
inline constexpr std::uint32_t invalidStreamNumber = 0xC00D36B3;   // MF_E_INVALIDSTREAMNUMBER
std::uint32_t fromAvError(int error);
} // namespace hresult

// Appends the frame as interleaved float (integers scaled by 2^-(bits-1)); false for sample
// formats it does not know.
bool appendInterleavedFloat(const AVFrame& frame, std::vector<float>& out);

} // namespace lumentide::radiohost

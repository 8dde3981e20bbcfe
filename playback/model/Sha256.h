#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <juce_core/juce_core.h>

struct evp_md_ctx_st;

namespace lumentide::ui
{
// SHA-256 of a byte sequence absorbed in order, computed by the system's libcrypto. finish caches
// the digest: later calls return it again and further bytes are ignored.
class Sha256
{
public:
    using Digest = std::array<uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* bytes, size_t count);
    Digest finish();

    static Digest of(const void* bytes, size_t count);

private:
    struct ContextDeleter
    {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> context;
    Digest digest{};
    bool finished = false;
};

// 64 upper-case hexadecimal digits, two per byte in byte order.
juce::String sha256Hex(const uint8_t digest[32]);
// The first 16 of them (the first eight bytes).
juce::String sha256ShortHex(const uint8_t digest[32]);
} // namespace lumentide::ui

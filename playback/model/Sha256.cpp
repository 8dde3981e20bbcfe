/*
 * Computes SHA-256 through OpenSSL's EVP interface and writes digests as capital hex. The
 * constructor starts the hash, update feeds it in pieces and finish closes it, after which the
 * stored digest is all the object gives.
 */
#include "playback/model/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace lumentide::ui
{
void Sha256::ContextDeleter::operator()(evp_md_ctx_st* c) const { EVP_MD_CTX_free(c); }

Sha256::Sha256() : context(EVP_MD_CTX_new())
{
    // Without a context or the digest the library is unusable; no caller could go on meaningfully.
    if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
}

Sha256::~Sha256() = default;

void Sha256::update(const void* bytes, size_t count)
{
    // Bytes arriving after finish are ignored, as the context has been finalised.
    if (finished || count == 0 || bytes == nullptr)
        return;
    EVP_DigestUpdate(context.get(), bytes, count);
}

Sha256::Digest Sha256::finish()
{
    if (!finished)
    {
        // A context may be finalised only once, so later calls return the stored digest.
        unsigned int length = 0;
        EVP_DigestFinal_ex(context.get(), digest.data(), &length);
        finished = true;
    }
    return digest;
}

Sha256::Digest Sha256::of(const void* bytes, size_t count)
{
    Sha256 hash;
    hash.update(bytes, count);
    return hash.finish();
}

juce::String sha256Hex(const uint8_t digest[32])
{
    static constexpr char digits[] = "0123456789ABCDEF";
    juce::String text;
    // Room for 64 digits and the terminator.
    text.preallocateBytes(65);
    for (int i = 0; i < 32; ++i)
    {
        // High half first: 0x3F becomes "3F".
        text << digits[digest[i] >> 4];
        text << digits[digest[i] & 15];
    }
    return text;
}

// Sixteen digits stand for the first 8 bytes.
juce::String sha256ShortHex(const uint8_t digest[32]) { return sha256Hex(digest).substring(0, 16); }
} // namespace lumentide::ui

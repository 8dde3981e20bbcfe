#pragma once

// Marks a hot function to be compiled twice, for AVX2 and for the baseline, the loader choosing
// by the processor. AVX2 without FMA computes the same operations as SSE2 with three-operand
// encodings: every result is bit for bit the same, so digests do not depend on the machine.
// The loader's choice needs indirect functions: GCC on x86-64 ELF systems only.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define LUMENTIDE_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
// A function written for AVX2's eight-float and four-double registers (GCC's generic vectors of
// 32 bytes, which the baseline would split clumsily): called only where wideVectorsAvailable().
#define LUMENTIDE_AVX2_ONLY __attribute__((target("avx2")))
// LUMENTIDE_WIDE_VECTORS with a third form for AVX-512 processors, for the valve circuit's long
// straight-line code on channel pairs: twice the registers and broadcast operands, so fewer loads
// and instructions. Contraction is off, so the results are the same bits.
#define LUMENTIDE_EXTENDED_VECTORS __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
// A function written for AVX-512's eight-double registers: called only where
// extendedVectorsAvailable().
#define LUMENTIDE_AVX512_ONLY __attribute__((target("avx512f,avx512vl,avx512dq")))
#endif
#endif
#ifndef LUMENTIDE_WIDE_VECTORS
#define LUMENTIDE_WIDE_VECTORS
#endif
#ifndef LUMENTIDE_EXTENDED_VECTORS
#define LUMENTIDE_EXTENDED_VECTORS
#endif

namespace lumentide::tube
{
// Whether the forms marked LUMENTIDE_AVX2_ONLY run on this processor, decided when the library
// loads. They compute the same lanes as the baseline forms, bit for bit.
bool wideVectorsAvailable();
// The same for the forms marked LUMENTIDE_AVX512_ONLY.
bool extendedVectorsAvailable();
// Tests run the baseline forms on an AVX2 or AVX-512 processor with false, and restore the
// processor's choice with true.
void allowWideVectorsForTesting(bool allowed);
} // namespace lumentide::tube

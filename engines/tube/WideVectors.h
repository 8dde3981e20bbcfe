#pragma once

// Marks a hot function to be compiled twice, for AVX2 and for the baseline, the loader choosing
// by the processor. AVX2 without FMA computes the same operations as SSE2 with three-operand
// encodings: every result is bit for bit the same, so digests do not depend on the machine.
// The loader's choice needs indirect functions: GCC on x86-64 ELF systems only.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define LUMENTIDE_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef LUMENTIDE_WIDE_VECTORS
#define LUMENTIDE_WIDE_VECTORS
#endif

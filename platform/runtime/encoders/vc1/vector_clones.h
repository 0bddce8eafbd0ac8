// The encoder's inner loops are compiled twice, for AVX2 and for the x86-64
// baseline (SSE2), and the loader picks the version this processor runs:
// twice the lanes per instruction where it can. Both give the same results:
// the integer loops trivially, the float ones because AVX2 alone brings no
// fused multiply-add, so every product is rounded exactly as in the baseline.
#pragma once

// GCC only: Clang takes no clones of templates, nor of members declared
// without them, and builds the baseline alone. Not under ThreadSanitizer
// either: the clones' resolvers run while the loader relocates the library,
// before the sanitizer's runtime is set up, and crash there.
// VC1_BASELINE_ONLY builds the baseline alone, for the test that compares it
// with the AVX2 clones.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(VC1_BASELINE_ONLY)
#define VC1_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define VC1_HAS_VECTOR_CLONES 1
#else
#define VC1_VECTOR_CLONES
#define VC1_HAS_VECTOR_CLONES 0
#endif

// A helper of cloned functions that must be inlined into each of them, so
// that it is compiled for that clone's instructions rather than called.
#if defined(__GNUC__)
#define VC1_INLINE_INTO_CLONES inline __attribute__((always_inline))
#else
#define VC1_INLINE_INTO_CLONES inline
#endif

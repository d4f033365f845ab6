// Pixel kernels are built for the baseline x86-64 instruction set and once more for AVX2; the
// loader picks the widest one the processor runs. The clones need the compiler's function
// multiversioning for templates, which clang lacks: there the baseline build alone serves.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TOVI_KERNEL_TARGETS __attribute__((target_clones("avx2", "default")))
#else
#define TOVI_KERNEL_TARGETS
#endif

// A kernel of double-precision sums, which eight lanes make markedly faster than four, is built
// once more for processors with 512-bit vectors. Its results are the same in every clone only
// where its source file keeps the compiler from fusing multiplications and additions.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TOVI_WIDE_KERNEL_TARGETS __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define TOVI_WIDE_KERNEL_TARGETS
#endif

// The loops a kernel hands its pixels to: forced into each clone of the kernel, so that they are
// built for that clone's instruction set rather than called in their baseline build.
#define TOVI_KERNEL_INLINE [[gnu::always_inline]] inline
// A lambda that a kernel hands to a walk over its pixels, written after its parameter list: a
// lambda does not take the instruction set of the clone it is written in, so that one left to be
// called is built for the baseline.
#define TOVI_KERNEL_LAMBDA __attribute__((always_inline))

// Pixel kernels are built for the baseline x86-64 instruction set and once more for AVX2; the
// loader picks the widest one the processor runs. The clones need the compiler's function
// multiversioning for templates, which clang lacks: there the baseline build alone serves.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TOVI_KERNEL_TARGETS __attribute__((target_clones("avx2", "default")))
#else
#define TOVI_KERNEL_TARGETS
#endif

// The loops a kernel hands its pixels to: forced into each clone of the kernel, so that they are
// built for that clone's instruction set rather than called in their baseline build.
#define TOVI_KERNEL_INLINE [[gnu::always_inline]] inline

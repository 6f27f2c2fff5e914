// SLEEF's 16-float functions without FMA, for processors with AVX-512. This file
// is built for that instruction set and holds nothing else, so that no code
// shared with the rest of the program is compiled for it.

#include <immintrin.h>
#include <sleef.h>

#include <cstddef>

#define MOX_SLEEF_NAME avx512
#define MOX_SLEEF_SUFFIX avx512fnofma
#define MOX_SLEEF_SCALAR purec
#include "lanes_16.inc"

#include "columns.inc"

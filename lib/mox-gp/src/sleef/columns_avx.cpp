// SLEEF's 8-float functions without FMA, for processors with AVX. This file
// is built for that instruction set and holds nothing else, so that no code
// shared with the rest of the program is compiled for it.

#include <immintrin.h>
#include <sleef.h>

#include <cstddef>

#define MOX_SLEEF_NAME avx
#define MOX_SLEEF_SUFFIX avx
#define MOX_SLEEF_SCALAR purec
#include "lanes_8.inc"

#include "columns.inc"

// SLEEF's 4-float functions with FMA, for processors with AVX2 and FMA. This file
// is built for that instruction set and holds nothing else, so that no code
// shared with the rest of the program is compiled for it.

#include <immintrin.h>
#include <sleef.h>

#include <cstddef>

#define MOX_SLEEF_NAME fma4
#define MOX_SLEEF_SUFFIX avx2128
#define MOX_SLEEF_SCALAR purecfma
#include "lanes_4.inc"

#include "columns.inc"

// SLEEF's 4-float functions without FMA, for processors with SSE2. This file
// is built for that instruction set and holds nothing else, so that no code
// shared with the rest of the program is compiled for it.

#include <immintrin.h>
#include <sleef.h>

#include <cstddef>

#define MOX_SLEEF_NAME sse2
#define MOX_SLEEF_SUFFIX sse2
#define MOX_SLEEF_SCALAR purec
#include "lanes_4.inc"

#include "columns.inc"

#pragma once

// Scans for plain bytes look at sixteen bytes at a time where the target has SSE2, and at
// eight (text/bytes.hpp) elsewhere; VELLUM_PORTABLE_SCANS (a CMake option) builds the second
// on SSE2 targets too. The sanitizer build runs the vectors like the release build; the tests
// compare each with the portable scan it stands for, in the same binary.
#if defined(__SSE2__) && !defined(VELLUM_PORTABLE_SCANS)
#define VELLUM_VECTOR_SCANS 1
#include <emmintrin.h>
#else
#define VELLUM_VECTOR_SCANS 0
#endif

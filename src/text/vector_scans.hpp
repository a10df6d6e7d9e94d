#pragma once

// Scans for plain bytes look at sixteen bytes at a time where the target has SSE2. The
// sanitizer build turns that off with VELLUM_PORTABLE_SCANS, so that the tests also run the
// portable code that every other target compiles.
#if defined(__SSE2__) && !defined(VELLUM_PORTABLE_SCANS)
#define VELLUM_VECTOR_SCANS 1
#include <emmintrin.h>
#else
#define VELLUM_VECTOR_SCANS 0
#endif

/*
** What the estimators (dunmord.cpp) and the frequency-domain smoothing
** (dunmord_freq.cpp) of the density extension share: pi, the missing-value
** test and the scaling of a vector.
*/
#pragma once

#include <cstdint>

namespace dunmord {

inline constexpr double kPi = 3.14159265358979323846;

inline bool isMissing(double v) { return v != v; }

inline void scaleVector(double* v, int64_t n, double factor) {
    for (int64_t i = 0; i < n; ++i) v[i] *= factor;
}

}  // namespace dunmord

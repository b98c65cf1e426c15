/*
** The row conversions of the statistics module (module ostrelgt): the
** mark-to-market taken off a row, a row divided by a reference row, a
** value converted by its output variable's flags, and the receive buffer
** of the mark-to-market-only values. The row distribution and the merge
** call these.
*/
#include "grid/stats/ostrelgt_internal.h"

#include <cmath>
#include <cstring>

#include "grid/stats/qovstvar.h"
#include "support/qovmtrack.h"

using namespace ostrelgt_internal;

/* ================================================= Row conversions */

namespace {

constexpr double kZeroLimit = 1.110223024625157e-16;
constexpr double kTinyDivisor = 1.491668147e-154;
constexpr double kHugeElement = 1.3407807929943e154;

bool missing(double v) { return v != v; }

}  // namespace

// The base value is read first and stays in place at basePos. When it is missing, the row is left
// as it came.
extern "C" void SubtractMtM(double* v, int32_t baseCell, int64_t basePos) {
    const double m = v[basePos];
    if (missing(m)) return;
    if (baseCell) {
        // A base-cell block whose minimum is missing is left untouched. Otherwise minimum and
        // maximum move by m, but the sum holds v[0] values and moves by m for each: count 4, sum
        // 100 and m 10 give 60.
        if (!missing(v[1])) {
            v[1] -= m;
            v[2] -= m;
            v[3] -= v[0] * m;
        }
        return;
    }
    for (int64_t i = 0; i < basePos; ++i)
        if (!missing(v[i])) v[i] -= m;
}

extern "C" void DivideRow(double* v, const double* ref, int64_t start, int64_t count) {
    const double miss = qovstatsMissing();
    for (int64_t i = start; i < start + count; ++i) {
        if (ref == nullptr) {
            v[i] = miss;
            continue;
        }
        // Tested before the reference, so a zero stays zero and a missing value stays missing even
        // where the reference is missing or tiny.
        if (missing(v[i]) || v[i] == 0.0) continue;
        const double r = ref[i];
        // The two limits keep the quotient finite: 1.34e154 / 1.49e-154 is about 9.0e307, still
        // below the largest double.
        v[i] = missing(r) || std::fabs(r) < kTinyDivisor || std::fabs(v[i]) > kHugeElement ? miss : v[i] / r;
    }
}

extern "C" void ConvertValue(int32_t flags, const double* src, double* dst, int64_t L, int32_t baseCell) {
    const double miss = qovstatsMissing();
    const int32_t kind = flags & OUTVAR_KIND_MASK;
    if (kind == 3 || kind == 5 || kind == 6 || kind == 13) {
        if (src != dst) std::memcpy(dst, src, static_cast<size_t>(L) * sizeof(double));
        return;
    }
    if (kind != 7 || L < 1) {
        for (int64_t i = 0; i < L; ++i) dst[i] = miss;
        return;
    }
    const double a = src[L - 1];
    if (missing(a)) {
        for (int64_t i = 0; i < L; ++i) dst[i] = miss;
        return;
    }
    // Dividing by the magnitude keeps the sign of the change: from base -50 to -40 gives (-40 +
    // 50) / 50 = 0.2, a rise.
    const double b = std::fabs(a);
    if (baseCell) {
        dst[0] = src[0];
        if (b < kZeroLimit) {
            for (int64_t i = 1; i <= 5 && i < L; ++i) dst[i] = 0.0;
        } else if (L > 5) {
            dst[1] = (src[1] - a) / b;
            dst[2] = (src[2] - a) / b;
            dst[3] = (src[3] - std::trunc(src[0]) * a) / b;
            const double b2 = b * b;
            // Field 5 scales with the square of the base, and a square under the limit gives 0
            // here even though b itself passed its test.
            dst[5] = b2 < kZeroLimit ? 0.0 : src[5] / b2;
            dst[4] = dst[5];
        }
        dst[L - 1] = 0.0;
        return;
    }
    // The near-zero base is tested first, so missing elements become 0 then too.
    for (int64_t i = 0; i + 1 < L; ++i) dst[i] = b < kZeroLimit ? 0.0 : missing(src[i]) ? miss : (src[i] - a) / b;
    dst[L - 1] = 0.0;
}

extern "C" double* AllocateMtmOnlyRecvBuf(QOVPool* pool, int32_t kind, int32_t rows, int32_t cpnOutVars,
                                          int32_t mtmOnly, int32_t basesPerRow, QovStatus* status, int64_t* count) {
    if (count != nullptr) *count = 0;
    if (mtmOnly <= 0) return nullptr;
    if (kind != STATS_JOB_STATISTICS && kind != STATS_JOB_VALUES) {
        *status = QOV_OK;
        return nullptr;
    }
    // Twelve rows of 3 variables, 101 bases and 2 such variables give 4 x 101 x 2 = 808 doubles.
    const int64_t n = cpnOutVars > 0 ? static_cast<int64_t>(rows / cpnOutVars) * basesPerRow * mtmOnly : 0;
    if (count != nullptr) *count = n;
    // At least one double is requested, so a null result with kNoMem means failure and not an
    // empty buffer.
    auto* b = static_cast<double*>(
        qovmAllocTracker(__FILE__, __LINE__, pool, static_cast<uint64_t>(n > 0 ? n : 1) * sizeof(double), 0));
    *status = b == nullptr ? kNoMem : QOV_OK;
    return b;
}

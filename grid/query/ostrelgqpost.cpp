/*
** Post-processing of statistics rows (module ostrelgq): the per-set step
** before a statistics answer, the classification values of a set and the
** merge of instrument summary values. The statistics answer and the
** Captains' merges of by-position results call it.
*/
#include "grid/query/ostrelgqpost.h"

#include <bit>
#include <cstddef>
#include <cmath>
#include <cstring>

#include "grid/query/qovrskccvars.h"
#include "grid/standin/standin.h"

namespace {

constexpr double kHalfLargest = 8.988465674311578e307;  /* bit pattern 0x7FDFFFFFFFFFFFFE */
constexpr double kLargest = 1.7976931348623157e308;     /* bit pattern 0x7FEFFFFFFFFFFFFF */

double getDouble(const uint8_t* p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void putDouble(uint8_t* p, double v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

void SetCCValsForPostProcessing(const GqClassVar* vars, int32_t classCount, const uint8_t* keyValues,
                                const CCVarLevels* lk, const int32_t* levelKeys, uint8_t* buf) {
    const uint8_t* packed = keyValues;
    for (int32_t i = 0; i < classCount; ++i) {
        const GqClassVar& v = vars[i];
        const int32_t width = v.numeric ? 8 : v.width;
        const int32_t length = v.numeric ? 8 : v.length;
        const uint8_t* value = nullptr;
        if (levelKeys[i] >= 0) {
            if (lk != nullptr) {
                value = qovrskccInt2Key(lk, i, levelKeys[i]);
            } else if (packed != nullptr) {
                value = packed;
                packed += width;
            }
        }
        if (value != nullptr) {
            std::memcpy(buf, value, static_cast<size_t>(length));
        } else if (v.numeric) {
            std::memcpy(buf, &GQ_MISSING_UNDERSCORE_BITS, 8);
        } else if (width > 0) {
            std::memset(buf, ' ', static_cast<size_t>(width));
            buf[0] = '+';
        }
        buf += width;
    }
}

QovStatus ProcessOtherVarsForStatQuery(GenStepContext* ctx, QueryState*, QOVJournal*, const CCVarLevels*) {
    NodeState* ns = ctx->gen->node;
    const int32_t runType = ns->options.runType;
    const bool byPosition = (ns->options.modeFlags & OSTREL_MODE_BY_POSITIONS) != 0 || runType == OSTREL_TASK_STRESS ||
                            runType == OSTREL_TASK_DISTRIBUTE || runType == OSTREL_TASK_PORTQUERY;
    /* computed columns apply on the General outside STRESS runs on by-state cubes, on a Captain otherwise */
    const bool here = ns->isGeneral ? runType != OSTREL_TASK_STRESS && !byPosition
                                    : runType == OSTREL_TASK_STRESS || byPosition;
    const bool computed = here && ns->cruCount > 0;
    if (ns->benchmarks == 0 && !computed) return QOV_OK;
    standinRefuse(ns, ns->benchmarks != 0 ? L"benchmark service of statistics queries"
                                          : L"computed-column service of statistics queries");
    return GQ_S_FAILED;
}

void MergeSummaryInstStats(uint8_t* header, const double* triples) {
    int32_t cube;
    std::memcpy(&cube, header + HDR_CUBE, sizeof cube);
    const double mn = triples[3 * static_cast<int64_t>(cube)];
    const double mx = triples[3 * static_cast<int64_t>(cube) + 1];
    const double sm = triples[3 * static_cast<int64_t>(cube) + 2];
    if (!std::isnan(mn)) {
        const double h = getDouble(header + offsetof(OSTREL_HEADERROW, minValue));
        putDouble(header + offsetof(OSTREL_HEADERROW, minValue), std::isnan(h) ? mn : std::fmin(h, mn));
    }
    if (!std::isnan(mx)) {
        const double h = getDouble(header + offsetof(OSTREL_HEADERROW, maxValue));
        putDouble(header + offsetof(OSTREL_HEADERROW, maxValue), std::isnan(h) ? mx : std::fmax(h, mx));
    }
    if (!std::isnan(sm)) {
        const double h = getDouble(header + offsetof(OSTREL_HEADERROW, sumSquares));
        if (std::isnan(h))
            putDouble(header + offsetof(OSTREL_HEADERROW, sumSquares), sm);
        else
            putDouble(header + offsetof(OSTREL_HEADERROW, sumSquares), h >= kHalfLargest || sm >= kHalfLargest ? kLargest : h + sm);
    }
}

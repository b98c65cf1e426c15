/*
** The pricing core's statuses, numeric constants, missing value and task
** kinds, apart from the records so that modules working on the loader's
** records (which declare their own variable descriptors) can use them.
** Included by qovrsk.h and the output-variable processor.
*/
#pragma once

#include <bit>
#include <cstdint>

#include "qov/kernel.h"

/* ============================================================ Statuses */

inline constexpr QovStatus QOVRSK_S_REFUSED = 0xFFFFFFFFu;  /* PerformTask: refused kind or a caught fault */
inline constexpr QovStatus QOVRSK_S_PIVOT   = 0x82BFC804u;  /* a covariance pivot was accepted */
inline constexpr QovStatus QOVRSK_S_FAILED  = 0x803FC009u;  /* failure (file, lock, fault, abort) */
inline constexpr QovStatus QOVRSK_S_TYPED   = 0x803FC264u;  /* typed access refused */
inline constexpr QovStatus QOVRSK_S_SIZE    = 0x803FC268u;  /* typed access: size too small, needed size returned */

/* ======================================================= Numeric constants */

inline constexpr double QOVRSK_LARGE       = 1.3407807929943e154;
inline constexpr double QOVRSK_LARGE_SUPPLIED = 1.3407807929942597e152;
inline constexpr double QOVRSK_TINY_DIV    = 1.053671212772351e-8;
inline constexpr double QOVRSK_WEIGHT_FLOOR = 1.491668147e-154;
inline constexpr double QOVRSK_SCALE_GUARD = 1.110223024625157e-16;
inline constexpr double QOVRSK_E           = 2.71828182846;
inline constexpr double QOVRSK_DAYS_PER_YEAR = 365.25;
inline constexpr double QOVRSK_LAG_TOLERANCE = 1.0000000105367122;
inline constexpr double QOVRSK_PIVOT_TOLERANCE = 1e-8;
inline constexpr int32_t QOVRSK_DEFAULT_BLOCK = 1000;         /* price rows of a block without a hint */
inline constexpr int64_t QOVRSK_FLAG_STEP  = 4000000;         /* growth of the per-position bytes without a hint */
inline constexpr int32_t QOVRSK_NAME_MAX   = 512;             /* characters of a utility-file name */
inline constexpr int32_t QOVRSK_MAX_BATCH  = 256;             /* positions of one kind-3 task at most */
inline constexpr double QOVRSK_SUM_GUARD   = 8.988465674311578e307;   /* at or above it a sum saturates */
inline constexpr double QOVRSK_HUGE        = 1.7976931348623157e308;  /* the largest double: a saturated sum */
/* The literals are not the round values they resemble: their bit patterns are fixed. */
static_assert(std::bit_cast<uint64_t>(QOVRSK_SUM_GUARD) == 0x7FDFFFFFFFFFFFFEull);
static_assert(std::bit_cast<uint64_t>(QOVRSK_HUGE) == 0x7FEFFFFFFFFFFFFFull);
static_assert(std::bit_cast<uint64_t>(QOVRSK_LARGE) == 0x5FF0000000000087ull);
static_assert(std::bit_cast<uint64_t>(QOVRSK_TINY_DIV) == 0x3E46A09E667F3BCEull);
static_assert(std::bit_cast<uint64_t>(QOVRSK_WEIGHT_FLOOR) == 0x20000000002302ACull);
static_assert(std::bit_cast<uint64_t>(QOVRSK_SCALE_GUARD) == 0x3CA0000000000002ull);

/*
** A saturating sum of statistics (base-cell sums, their merge over the
** Captains): sum + v, or the largest double once either is at or above
** the guard, so that a saturated sum stays saturated.
*/
inline double qovrskCapAdd(double sum, double v) {
    return sum >= QOVRSK_SUM_GUARD || v >= QOVRSK_SUM_GUARD ? QOVRSK_HUGE : sum + v;
}

/* The standard missing value (bit pattern 0xFFFFFE0000000000). */
inline double qovrskMissing() { return std::bit_cast<double>(0xFFFFFE0000000000ull); }
inline bool qovrskIsMissing(double x) { return x != x; }

/* ========================================================= Task kinds */

enum ThreadTaskKind : uint32_t {
    TASK_COV_ACCUMULATE        = 0,
    TASK_COV_ELIMINATE         = 1,
    TASK_MARKET_STATES         = 2,
    TASK_PRICE_POSITION        = 3,
    TASK_SCALE_ROWS            = 4,
    TASK_SUM_QUERY             = 5,
    TASK_BASE_PERTURBS         = 6,
    TASK_NONE_7                = 7,
    TASK_ALLOCATE_RFAC         = 8,
    TASK_PRICE_STRESSES        = 9,
    TASK_NONE_10               = 10,
    TASK_MITIGANT_LINES        = 11,
    TASK_PROJECT_INIT          = 12,
    TASK_TERM_BLOCK            = 13,
    TASK_SUPPLIED_STATES       = 14,
    TASK_POSTVAR_QUERY         = 15,
    TASK_SCENARIO_VALUES       = 16,
    TASK_SENS_QUERY            = 17,
    TASK_DRIVER_VALUES         = 18,
    TASK_PRICE_LINES           = 19,
    TASK_NET_MITIGATE          = 20,
    TASK_DELTA_NORMAL          = 21,
    TASK_CUBE_QUERY            = 22,
    TASK_HIER_ROLLUP           = 23,
    TASK_HIER_SKIP_LEVELS      = 24,
    TASK_STRESS_MITIGANT_LINES = 25,
    TASK_INPUT_METHODS         = 26,
};
inline constexpr uint32_t TASK_KIND_COUNT = 27;
inline constexpr uint32_t TASK_DISPATCHED = 0x7FFFB7Fu;   /* kinds 0..26 without 7 and 10 */


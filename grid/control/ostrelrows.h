/*
** The typed result rows the General sends the client in the answer to a
** query, with their type maps: the 80-byte result header and the value,
** density, risk-factor importance and column-information rows, the
** statistics row, and the status words that open an answer. The General's
** answer writer fills them; the client's query loop and table writers read
** them through the maps.
*/
#pragma once

#include <cstddef>
#include <cstdint>

#include "grid/control/ostrelstatnames.h"
#include "grid/control/ostreltypes.h"

/* The standard missing value on the wire: bit pattern 0xFFFFFE0000000000. */
inline constexpr uint64_t OSTREL_MISSING_BITS = 0xFFFFFE0000000000ull;

/*
** Result header (80 bytes): one output variable of one set (class-variable
** combination) at one horizon of one logical cube. The common head of
** every statistics, value, density and risk-factor-importance row.
*/
struct OSTREL_HEADERROW {
    int32_t horizon;          /* 0: horizon index within the cube; -1 without horizons, negative for base values */
    int32_t outVar;           /* 4: output-variable index in the client's list on the General */
    int32_t outVarFlags;      /* 8: flags word of that variable; low byte its kind (type code) */
    int32_t setNumber;        /* 12: the class-variable combination of the row */
    int32_t instCount;        /* 16: instruments (positions) of the set in this cube */
    int32_t cube;             /* 20: logical cube (result-set) index */
    double  alertDateTime;    /* 24: earliest alert date-time of the set's instruments (ALERTDATETIME) */
    double  expireDateTime;   /* 32: earliest expiry date-time (EXPIREDATETIME) */
    double  baseValue;        /* 40: the set's base-case value (VALUE) */
    double  maxValue;         /* 48: largest instrument value */
    double  minValue;         /* 56: smallest instrument value */
    double  sumSquares;       /* 64: sum of the squared instrument values */
    double  missingCount;     /* 72: instruments whose value is missing */
};
static_assert(sizeof(OSTREL_HEADERROW) == 80);
static_assert(offsetof(OSTREL_HEADERROW, outVar) == 4);
static_assert(offsetof(OSTREL_HEADERROW, outVarFlags) == 8);
static_assert(offsetof(OSTREL_HEADERROW, setNumber) == 12);
static_assert(offsetof(OSTREL_HEADERROW, instCount) == 16);
static_assert(offsetof(OSTREL_HEADERROW, cube) == 20);
static_assert(offsetof(OSTREL_HEADERROW, alertDateTime) == 24);
static_assert(offsetof(OSTREL_HEADERROW, expireDateTime) == 32);
static_assert(offsetof(OSTREL_HEADERROW, baseValue) == 40);
static_assert(offsetof(OSTREL_HEADERROW, maxValue) == 48);
static_assert(offsetof(OSTREL_HEADERROW, minValue) == 56);
static_assert(offsetof(OSTREL_HEADERROW, sumSquares) == 64);
static_assert(offsetof(OSTREL_HEADERROW, missingCount) == 72);

/* Value row (88 bytes): the header, then the count of the values that follow it on the wire. */
struct OSTREL_VALUEROW {
    OSTREL_HEADERROW header;  /* 0 */
    int32_t valueCount;       /* 80: values n that follow the row (one per market state) */
    int32_t missingValues;    /* 84: how many of them are missing */
};
static_assert(sizeof(OSTREL_VALUEROW) == 88);
static_assert(offsetof(OSTREL_VALUEROW, valueCount) == 80);
static_assert(offsetof(OSTREL_VALUEROW, missingValues) == 84);

/* Density row (144 bytes): the header, the point count, the VaR with its bounds and the area; the arrays follow. */
struct OSTREL_DENSITYROW {
    OSTREL_HEADERROW header;  /* 0 */
    int32_t pointCount;       /* 80: points n (per-state mode: values) */
    int32_t pad84;            /* 84: alignment */
    double  var;              /* 88: value at risk of the set's values */
    double  varLower;         /* 96: lower confidence bound */
    double  varUpper;         /* 104: upper confidence bound */
    uint64_t xRef;            /* 112: reference to the x array; no meaning on the wire */
    uint64_t pdfRef;          /* 120: reference to the density array; ignored by receivers */
    uint64_t cdfRef;          /* 128: reference to the cumulative array; ignored by receivers */
    double  area;             /* 136: total area under the density (missing for a running sum) */
};
static_assert(sizeof(OSTREL_DENSITYROW) == 144);
static_assert(offsetof(OSTREL_DENSITYROW, pointCount) == 80);
static_assert(offsetof(OSTREL_DENSITYROW, var) == 88);
static_assert(offsetof(OSTREL_DENSITYROW, varLower) == 96);
static_assert(offsetof(OSTREL_DENSITYROW, varUpper) == 104);
static_assert(offsetof(OSTREL_DENSITYROW, xRef) == 112);
static_assert(offsetof(OSTREL_DENSITYROW, cdfRef) == 128);
static_assert(offsetof(OSTREL_DENSITYROW, area) == 136);

/* Risk-factor importance row (104 bytes): the header and the count N; N int32 factors and N doubles follow. */
struct OSTREL_RFIMROW {
    OSTREL_HEADERROW header;  /* 0 */
    int32_t factorCount;      /* 80: top risk factors N kept for the row */
    int32_t pad84;            /* 84: alignment */
    uint64_t factorRef;       /* 88: reference to the factor numbers; ignored by receivers */
    uint64_t measureRef;      /* 96: reference to the measures; ignored by receivers */
};
static_assert(sizeof(OSTREL_RFIMROW) == 104);
static_assert(offsetof(OSTREL_RFIMROW, factorCount) == 80);
static_assert(offsetof(OSTREL_RFIMROW, factorRef) == 88);
static_assert(offsetof(OSTREL_RFIMROW, measureRef) == 96);

/* One numeric portfolio column of a column-information answer (40 bytes). */
struct OSTREL_COLINFO_DBL {
    int32_t column;           /* 0: global column index */
    int32_t pad4;             /* 4: alignment */
    double  instMin;          /* 8: smallest value over the selected positions */
    double  instMax;          /* 16: largest value over the selected positions */
    double  overallMin;       /* 24: smallest value over all positions */
    double  overallMax;       /* 32: largest value over all positions */
};
static_assert(sizeof(OSTREL_COLINFO_DBL) == 40);
static_assert(offsetof(OSTREL_COLINFO_DBL, instMin) == 8);
static_assert(offsetof(OSTREL_COLINFO_DBL, overallMax) == 32);

/* One character portfolio column of a column-information answer (12 bytes). */
struct OSTREL_COLINFO_CHAR {
    int32_t column;           /* 0: global column index */
    int32_t valueCount;       /* 4: distinct values reported */
    int32_t overflow;         /* 8: overflow flag (the client does not read it) */
};
static_assert(sizeof(OSTREL_COLINFO_CHAR) == 12);

/*
** Statistics row: the header, then one double per statistic, the 38
** built-in ones in builtInStats order (slot 0 at byte 80), then the user
** statistics (distortion measures first). Without user statistics the row
** is 384 bytes; with u of them statsOneAggrBytes(38 + u), the user values
** following the array below. A statistic that cannot be computed holds the
** missing value.
*/
struct StatsOneAggr {
    OSTREL_HEADERROW header;      /* 0 */
    double stats[STATS_BUILTIN];  /* 80: built-in statistics by StatSlot; user statistics follow */
};
static_assert(sizeof(StatsOneAggr) == 384);
static_assert(offsetof(StatsOneAggr, stats) == 80);

/* Bytes of one statistics row of totalStats statistics (built-in and user). */
constexpr int32_t statsOneAggrBytes(int32_t totalStats) {
    return static_cast<int32_t>(sizeof(OSTREL_HEADERROW)) + 8 * totalStats;
}
static_assert(statsOneAggrBytes(STATS_BUILTIN) == 384);

/* The statistics of a row of any width (slot s at index s). */
inline const double* statsOneAggrValues(const void* row) {
    return reinterpret_cast<const double*>(static_cast<const unsigned char*>(row) + sizeof(OSTREL_HEADERROW));
}
inline double* statsOneAggrValues(void* row) {
    return reinterpret_cast<double*>(static_cast<unsigned char*>(row) + sizeof(OSTREL_HEADERROW));
}

/* ------------------------------------------------------------ Type maps */

namespace ostrel_rows_detail {
inline constexpr uint32_t B = qovgMapWord(QOVG_KIND_BEGIN, 0, 0);
inline constexpr uint32_t I = qovgMapWord(QOVG_KIND_INT32, 0, 1);
inline constexpr uint32_t D = qovgMapWord(QOVG_KIND_DOUBLE, 0, 1);
inline constexpr uint32_t R = qovgMapWord(QOVG_KIND_FIELD8, 0, 1);
inline constexpr uint32_t E = qovgMapWord(QOVG_KIND_END, 0, 0);
}  // namespace ostrel_rows_detail

/* The maps the client reads the rows with (begin, fields, end, 0); they are part of the wire format. */
inline constexpr uint32_t OSTREL_HEADERROW_map[17] = {
    ostrel_rows_detail::B,
    ostrel_rows_detail::I, ostrel_rows_detail::I, ostrel_rows_detail::I,
    ostrel_rows_detail::I, ostrel_rows_detail::I, ostrel_rows_detail::I,
    ostrel_rows_detail::D, ostrel_rows_detail::D, ostrel_rows_detail::D, ostrel_rows_detail::D,
    ostrel_rows_detail::D, ostrel_rows_detail::D, ostrel_rows_detail::D,
    ostrel_rows_detail::E, 0,
};
inline constexpr uint32_t OSTREL_VALUEROW_map[18] = {
    ostrel_rows_detail::B,
    ostrel_rows_detail::I, ostrel_rows_detail::I, ostrel_rows_detail::I,
    ostrel_rows_detail::I, ostrel_rows_detail::I, ostrel_rows_detail::I,
    ostrel_rows_detail::D, ostrel_rows_detail::D, ostrel_rows_detail::D, ostrel_rows_detail::D,
    ostrel_rows_detail::D, ostrel_rows_detail::D, ostrel_rows_detail::D,
    ostrel_rows_detail::I, ostrel_rows_detail::I,
    ostrel_rows_detail::E, 0,
};
inline constexpr uint32_t OSTREL_RFIMROW_map[19] = {
    ostrel_rows_detail::B,
    ostrel_rows_detail::I, ostrel_rows_detail::I, ostrel_rows_detail::I,
    ostrel_rows_detail::I, ostrel_rows_detail::I, ostrel_rows_detail::I,
    ostrel_rows_detail::D, ostrel_rows_detail::D, ostrel_rows_detail::D, ostrel_rows_detail::D,
    ostrel_rows_detail::D, ostrel_rows_detail::D, ostrel_rows_detail::D,
    ostrel_rows_detail::I, ostrel_rows_detail::R, ostrel_rows_detail::R,
    ostrel_rows_detail::E, 0,
};
inline constexpr uint32_t OSTREL_DENSITYROW_map[24] = {
    ostrel_rows_detail::B,
    ostrel_rows_detail::I, ostrel_rows_detail::I, ostrel_rows_detail::I,
    ostrel_rows_detail::I, ostrel_rows_detail::I, ostrel_rows_detail::I,
    ostrel_rows_detail::D, ostrel_rows_detail::D, ostrel_rows_detail::D, ostrel_rows_detail::D,
    ostrel_rows_detail::D, ostrel_rows_detail::D, ostrel_rows_detail::D,
    ostrel_rows_detail::I, ostrel_rows_detail::D, ostrel_rows_detail::D, ostrel_rows_detail::D,
    ostrel_rows_detail::R, ostrel_rows_detail::R, ostrel_rows_detail::R, ostrel_rows_detail::D,
    ostrel_rows_detail::E, 0,
};
inline constexpr uint32_t OSTREL_COLINFO_DBL_map[8] = {
    ostrel_rows_detail::B, ostrel_rows_detail::I,
    ostrel_rows_detail::D, ostrel_rows_detail::D, ostrel_rows_detail::D, ostrel_rows_detail::D,
    ostrel_rows_detail::E, 0,
};
inline constexpr uint32_t OSTREL_COLINFO_CHAR_map[6] = {
    ostrel_rows_detail::B, ostrel_rows_detail::I, ostrel_rows_detail::I, ostrel_rows_detail::I,
    ostrel_rows_detail::E, 0,
};
static_assert(OSTREL_HEADERROW_map[1] == 0x03000001u && OSTREL_HEADERROW_map[7] == 0x05000001u);
static_assert(OSTREL_RFIMROW_map[15] == 0x08000001u);
static_assert(ostrelMapRecordBytes(OSTREL_HEADERROW_map) == sizeof(OSTREL_HEADERROW));
static_assert(ostrelMapRecordBytes(OSTREL_VALUEROW_map) == sizeof(OSTREL_VALUEROW));
static_assert(ostrelMapRecordBytes(OSTREL_RFIMROW_map) == sizeof(OSTREL_RFIMROW));
static_assert(ostrelMapRecordBytes(OSTREL_DENSITYROW_map) == sizeof(OSTREL_DENSITYROW));
static_assert(ostrelMapRecordBytes(OSTREL_COLINFO_DBL_map) == sizeof(OSTREL_COLINFO_DBL));
static_assert(ostrelMapRecordBytes(OSTREL_COLINFO_CHAR_map) == sizeof(OSTREL_COLINFO_CHAR));

/*
** The opening of an answer: OSTREL_W_ROWS (8809, rows follow: journal
** frame in batch mode, int32 row count, the rows of the query kind) or
** OSTREL_W_ROWS_JOURNAL (8813, a pre-pass: journals only, then a new
** status word); the words are in ostreltypes.h. A set's class-variable
** values follow as a key block: int32 L, then, when L > 0, L bytes of
** packed values (one slot per used class variable, its length rounded up
** to 8) and one double per used numeric class variable.
*/
inline constexpr int32_t OSTREL_KEY_SLOT_ALIGN = 8;   /* a key value's slot: its length rounded up to this */

/* Query kinds of the answer (query-record int32 at byte 16 and the General's body by kind). */
enum OstrelQueryKind : int32_t {
    OSTREL_QK_STATS        = 0,   /* statistics rows */
    OSTREL_QK_VALUES       = 1,   /* value rows */
    OSTREL_QK_DENSITY      = 2,   /* density rows or P&L vectors */
    OSTREL_QK_STATS_PREPASS = 3,  /* statistics pre-pass: nothing sent */
    OSTREL_QK_RFIM         = 4,   /* risk-factor importance rows */
    OSTREL_QK_DETAILS      = 5,   /* position details */
    OSTREL_QK_SENS         = 6,   /* sensitivities */
    OSTREL_QK_COLINFO      = 7,   /* column information */
    OSTREL_QK_RFVALUES     = 10,  /* risk-factor values */
};

/*
** The built-in statistics of a query: their number, their slots and their
** names in the fixed order every statistics row and selection uses. Shared
** by the grid (the statistics driver fills the slots) and the client (the
** statistics selection and the transposed statistics table name them).
*/
#pragma once

#include <cstdint>

/* Number of built-in statistics; slot 38 on holds the user statistics. */
inline constexpr int32_t STATS_BUILTIN = 38;

/* Slots of the built-in statistics, in builtInStats order. */
enum StatSlot : int32_t {
    ST_NINST = 0, ST_EXPIREDATETIME, ST_ALERTDATETIME, ST_VALUE, ST_VAR, ST_NUMPRICE, ST_MIN, ST_MEAN,
    ST_MEDIAN, ST_MAX, ST_SKEWNESS, ST_KURTOSIS, ST_STD, ST_ES, ST_Q1, ST_Q3, ST_TAILINDEX, ST_VAREVT,
    ST_CONDEL, ST_VAR_L, ST_VAR_U, ST_CONTVAR, ST_CONTES, ST_INCVAR, ST_VARWO, ST_ESWO, ST_INCES,
    ST_VARPCT, ST_VARPCT_L, ST_VARPCT_U, ST_MARGVAR, ST_COMPVAR, ST_CE, ST_PFE, ST_EE, ST_EPE, ST_EEE,
    ST_EEPE
};
static_assert(ST_EEPE == STATS_BUILTIN - 1);

/* Names of the built-in statistics, by slot. */
inline constexpr const char* const builtInStats[STATS_BUILTIN] = {
    "NINST",    "EXPIREDATETIME", "ALERTDATETIME", "VALUE",     "VAR",      "NUMPRICE", "MIN",
    "MEAN",     "MEDIAN",         "MAX",           "SKEWNESS",  "KURTOSIS", "STD",      "ES",
    "Q1",       "Q3",             "TAILINDEX",     "VAREVT",    "CONDEL",   "VAR_L",    "VAR_U",
    "CONTVAR",  "CONTES",         "INCVAR",        "VARWO",     "ESWO",     "INCES",    "VARPCT",
    "VARPCT_L", "VARPCT_U",       "MARGVAR",       "COMPVAR",   "CE",       "PFE",      "EE",
    "EPE",      "EEE",            "EEPE",
};

/*
** The variables of the session by role, currencies and maturity, in list
** order: how "ARRAY" resolves the points of a reference structure to the
** variables at their maturities with one look-up per point. Used by the
** array writer and its benchmark.
*/
#pragma once

#include <cstdint>
#include <vector>

#include "qov/risk.h"

inline constexpr int32_t EXP_ROLE_INTEREST_RATE = 321; /* compares the currency */
inline constexpr int32_t EXP_ROLE_FX = 341;            /* compares the currency and the from-currency */

/* A variable's key: its role, its maturity's bits, the currencies its role compares, its list position. */
struct ExpMaturityKey {
    int32_t role;
    uint64_t maturity;
    char currency[3];
    char from[3];
    int32_t position;
};

/* The keys sorted, and the variables by list position. */
struct ExpMaturityIndex {
    std::vector<ExpMaturityKey> keys;
    std::vector<const RiskVariable*> variables;
};

extern "C" {

/* A point of a time grid in years; the missing double for a custom interval. */
double expPointYears(const RiskGridPoint* p);
/* The variable's "Maturity" coordinate in years: true and *years, or false without one. */
bool expVariableYears(const RiskVariable* v, double* years);
/* The index of the session's variables that have a maturity: 0. */
int32_t expMaturityIndexBuild(RiskSession* s, ExpMaturityIndex* index);
/*
** The first variable in list order of the role at that maturity (with the
** currencies the role compares), and in *matches how many there are; null
** and 0 for none or a missing maturity.
*/
const RiskVariable* expMaturityFind(const ExpMaturityIndex* index, int32_t role, const char* currency, const char* from,
                                    double years, int32_t* matches);

}  // extern "C"

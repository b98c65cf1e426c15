/*
** Helpers the scenario modules share (twvscenxv.cpp, twvscenread.cpp,
** twvscenpert.cpp, twvscendrv.cpp): pool blocks of the procedure, the
** missing values a change compares with, and a perturbation's arrays grown
** with "no change" and missing bounds. Internal to client/scenario.
*/
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "client/front/morvane.h"
#include "client/scenario/twvscenario.h"
#include "skmem.h"

namespace twvscen {

/* bytes zero-filled from the procedure pool; without them the run ends with 1016. */
inline void* poolBytes(RGRDStr* state, int64_t bytes) {
    void* p = state->procPool->alloc(state->procPool, static_cast<size_t>(bytes > 0 ? bytes : 1), QOV_ALLOC_ZERO);
    if (p == nullptr) HandleXexit(state, TWV_RC_RESOURCE, 0);
    return p;
}

inline void poolFree(RGRDStr* state, void* p) {
    if (p != nullptr) state->procPool->free(state->procPool, p);
}

/*
** Doubles of one scenario state vector: the market-state row, whose lag
** slots follow their variables, and never fewer than the market
** variables. The variables' applied flags take as many bytes.
*/
inline int32_t stateWidth(const RGRDStr* state) {
    const int32_t m = state->gridClient.market.vars != nullptr ? state->options.marketVarCount : 0;
    return m > 0 && state->options.marketRowWidth > m ? state->options.marketRowWidth : m;
}

inline double standardMissing() { return skmissv_struct[SKMISS_STANDARD]; }
/* The host's ordinary missing value: a change value of it means no change at that horizon. */
inline double ordinaryMissing() { return skmissv_struct[SKMISS_STANDARD]; }
/* The byte that tells special missing values apart. */
inline uint8_t specialCode(double v) {
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    return b[5];
}
inline bool noChange(double c) { return std::isnan(c) && specialCode(c) == specialCode(ordinaryMissing()); }

/*
** New value, cap and floor arrays of cap elements for p: element i + shift
** takes the old element i; the others mean no change, without bounds.
*/
inline void remakeArrays(RGRDStr* state, ScenarioPerturbation* p, int32_t cap, int32_t shift) {
    auto remake = [&](double*& a, double fill) {
        auto* n = static_cast<double*>(poolBytes(state, int64_t{8} * cap));
        for (int32_t i = 0; i < cap; ++i) {
            const int32_t from = i - shift;
            n[i] = from >= 0 && from < p->capacity && a != nullptr ? a[from] : fill;
        }
        poolFree(state, a);
        a = n;
    };
    remake(p->values, ordinaryMissing());
    remake(p->caps, standardMissing());
    remake(p->floors, standardMissing());
    p->capacity = cap;
}

/* The stripped text of a column role of the bound row (null and 0 when the table lacks the column). */
const char* columnText(const ScenColumnBinding& b, int32_t role, int32_t* length);
/*
** The rule of the bound row (rule_type, rule_value): its type and value, a
** FILTER rule's value being the filter's expression text. False, after
** 975/420, 428, 429 or 419 naming table, when the row is to be skipped.
*/
bool readRule(RGRDStr* state, const ScenColumnBinding& b, const char* table, int32_t* type, const char** value,
              int32_t* length);

}  // namespace twvscen

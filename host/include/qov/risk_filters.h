/*
** The filter records of the risk session (the host's form of a position
** filter, 96 bytes) and the attaching of a filter's text. Included by
** qov/risk.h; implemented in host/riskengine.
*/
#pragma once

#include "qov/risk_session.h"

extern "C" {

/* Filter record (96 bytes): the host's form of a position filter. */
struct RiskFilter {
    RiskFilter* next;       /* 0: free-list link */
    NameValue name;         /* 8: the filter's name */
    int32_t textLen;        /* 32: length of the filter text */
    int32_t reserved36;     /* 36 */
    const char* text;       /* 40: the filter text (data, never run) */
    uint8_t reserved48[48]; /* 48 */
};
static_assert(sizeof(RiskFilter) == 96);
static_assert(offsetof(RiskFilter, text) == 40);

/* ---- filters ---- */
/*
** Attach the filter text to f: text is (its length, its length, its
** address); len the length once more. The text is kept as data. 0.
*/
int32_t rskwhru(RiskSession* s, RiskFilter* f, const NameValue* text, int64_t len, int32_t flag);

}  // extern "C"
